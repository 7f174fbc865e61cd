/*
 * Checks StartupSettings::Load, which builds the program's settings from a working folder. It
 * takes the language from the first line of pref.txt, and it turns manufacturer mode on when
 * firmware/manufacturer.txt exists. The tests cover the accepted forms of the language code, where
 * the marker must be, how pipes, links and folders in those places are treated, how the folder
 * path is normalised, and that loading neither reuses earlier results nor creates files. Each test
 * writes the files it needs in its own temporary folder and assigns the loaded result to
 * g_settings.
 */
#include "common/ProgramSettings.h"
#include "common/TextTable.h"
#include "startup/StartupSettings.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The program's settings the windows, forms and sessions of these tests are
// made with; each test sets what it needs.
ProgramSettings g_settings;

} // namespace

namespace {

// Restores the process's current directory when a test changes it.
class CurrentDirectoryGuard
{
public:
    // Saves the current directory at construction and restores it at destruction, so a failed
    // check in the test cannot leave the process elsewhere.
    CurrentDirectoryGuard() : m_saved(QDir::currentPath()) {}
    ~CurrentDirectoryGuard() { QDir::setCurrent(m_saved); }

private:
    QString m_saved;
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void language_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("expected");

        // A missing or empty file gives language 0, the same as EN.
        QTest::newRow("no file") << false << QByteArray() << 0;
        QTest::newRow("empty file") << true << QByteArray() << 0;
        QTest::newRow("EN") << true << QByteArray("EN\n") << 0;
        QTest::newRow("FR") << true << QByteArray("FR\n") << 1;
        QTest::newRow("IT") << true << QByteArray("IT") << 2;
        QTest::newRow("DE") << true << QByteArray("DE\r\n") << 3;
        QTest::newRow("PO") << true << QByteArray("PO\n") << 4;
        QTest::newRow("ES") << true << QByteArray("ES\n") << 5;
        // Only the first two characters count, so FRENCH reads as FR.
        QTest::newRow("rest of line ignored") << true << QByteArray("FRENCH\n") << 1;
        // Codes are matched case by case: fr is unknown and gives 0, as does a code after a
        // leading blank.
        QTest::newRow("lower case") << true << QByteArray("fr\n") << 0;
        QTest::newRow("leading blank") << true << QByteArray(" FR\n") << 0;
        // The code must be the first line's first two characters: a split code, a code on a later
        // line or a code after an empty first line gives 0.
        QTest::newRow("one character") << true << QByteArray("F\nR\n") << 0;
        QTest::newRow("code on second line") << true << QByteArray("XX\nPO\n") << 0;
        QTest::newRow("empty first line") << true << QByteArray("\nPO\n") << 0;
        QTest::newRow("unknown code") << true << QByteArray("NL\n") << 0;
        // A UTF-8 byte-order mark before the code is skipped, but a mark followed by an empty line
        // still gives 0.
        QTest::newRow("utf-8 byte-order mark") << true
                                               << QByteArray("\xEF\xBB\xBF"
                                                             "DE\n")
                                               << 3;
        QTest::newRow("mark only") << true << QByteArray("\xEF\xBB\xBF\nFR\n") << 0;
        // UTF-16 text is not decoded, so its code is not recognised.
        QTest::newRow("utf-16") << true
                                << QByteArray("\xFF\xFE"
                                              "F\0R\0",
                                              6)
                                << 0;
    }

    void language()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, content);
        QFETCH(int, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (present)
            QVERIFY(WriteFile(dir.filePath("pref.txt"), content));

        g_settings = StartupSettings::Load(dir.path());
        QCOMPARE(g_settings.language, expected);
    }

    void manufacturerMarker_data()
    {
        QTest::addColumn<QString>("markerPath"); // relative to the working folder; empty: none
        QTest::addColumn<bool>("firmwareFolder");
        QTest::addColumn<int>("expected");

        // The marker counts only inside the firmware folder, and even an empty file turns the mode
        // on. The same file in the working folder does not.
        QTest::newRow("zero-byte marker in firmware") << "firmware/manufacturer.txt" << true << 1;
        QTest::newRow("marker in the working folder") << "manufacturer.txt" << true << 0;
        QTest::newRow("firmware folder without marker") << QString() << true << 0;
        QTest::newRow("no firmware folder") << QString() << false << 0;
    }

    void manufacturerMarker()
    {
        QFETCH(QString, markerPath);
        QFETCH(bool, firmwareFolder);
        QFETCH(int, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (firmwareFolder)
            QVERIFY(QDir(dir.path()).mkdir("firmware"));
        if (!markerPath.isEmpty())
            QVERIFY(WriteFile(dir.filePath(markerPath), QByteArray()));

        g_settings = StartupSettings::Load(dir.path());
        QCOMPARE(int(g_settings.manufacturerMode), expected);
    }

    // Only regular files of their own folder are read: a pipe would hold
    // the start for ever, a link may lead anywhere. Either counts as missing.
    void specialFilesCountAsMissing_data()
    {
        QTest::addColumn<QString>("name"); // relative to the working folder
        QTest::addColumn<QString>("kind"); // "pipe", "link out", "link in"
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("manufacturer");
        // A pipe, or a link leading outside the folder, counts as if the file were missing. A link
        // to a regular file inside the folder is followed: pref.txt then reads FR (1), and the
        // marker turns the mode on.
        QTest::newRow("pref.txt as a pipe") << "pref.txt"
                                            << "pipe" << 0 << 0;
        QTest::newRow("pref.txt linked out of the folder") << "pref.txt"
                                                           << "link out" << 0 << 0;
        QTest::newRow("pref.txt linked inside") << "pref.txt"
                                                << "link in" << 1 << 0;
        QTest::newRow("marker as a pipe") << "firmware/manufacturer.txt"
                                          << "pipe" << 0 << 0;
        QTest::newRow("marker linked out of the firmware folder") << "firmware/manufacturer.txt"
                                                                  << "link out" << 0 << 0;
        QTest::newRow("marker linked inside") << "firmware/manufacturer.txt"
                                              << "link in" << 0 << 1;
    }

    void specialFilesCountAsMissing()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(int, language);
        QFETCH(int, manufacturer);

        QTemporaryDir outside, dir;
        QVERIFY(outside.isValid() && dir.isValid());
        // firmware/kept holds the link target for the "link in" rows, inside both the working
        // folder and the firmware folder.
        QVERIFY(QDir(dir.path()).mkpath("firmware/kept"));
        const QString path = dir.filePath(name);
        if (kind == "pipe") {
            QVERIFY(specialfiles::MakePipe(path));
        } else {
            const QString target = kind == "link in" ? dir.filePath("firmware/kept/file.txt")
                                                     : outside.filePath("file.txt");
            QVERIFY(WriteFile(target, "FR\n"));
            QVERIFY(QFile::link(target, path));
        }

        // The watchdog is set on the path before Load and must not have fired once Load returns.
        specialfiles::PipeWatchdog watchdog({path});
        g_settings = StartupSettings::Load(dir.path());
        QVERIFY(!watchdog.Fired());
        QCOMPARE(g_settings.language, language);
        QCOMPARE(int(g_settings.manufacturerMode), manufacturer);
    }

    void markerDirectoryDoesNotCount()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A folder named manufacturer.txt does not count as the marker.
        QVERIFY(QDir(dir.path()).mkpath("firmware/manufacturer.txt"));
        g_settings = StartupSettings::Load(dir.path());
        QCOMPARE(int(g_settings.manufacturerMode), 0);
    }

    // Everything is looked up under the folder given, not under the process's
    // own current directory (or the program's folder).
    void workingFolderIsTheGivenDirectory()
    {
        CurrentDirectoryGuard guard;
        QTemporaryDir elsewhere;
        QTemporaryDir working;
        QVERIFY(elsewhere.isValid() && working.isValid());
        QVERIFY(QDir(elsewhere.path()).mkdir("firmware"));
        QVERIFY(WriteFile(elsewhere.filePath("firmware/manufacturer.txt"), "x"));
        QVERIFY(WriteFile(elsewhere.filePath("pref.txt"), "DE\n"));
        // The current directory holds its own marker and DE. The results must come from the given
        // folder only: ES (5), and manufacturer mode off.
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        QVERIFY(WriteFile(working.filePath("pref.txt"), "ES\n"));

        g_settings = StartupSettings::Load(working.path());
        QCOMPARE(g_settings.workingFolder, working.path());
        // FirmwareFolder is the working folder plus "/firmware/", ending in a separator.
        QCOMPARE(g_settings.FirmwareFolder(), working.path() + "/firmware/");
        QCOMPARE(int(g_settings.manufacturerMode), 0);
        QCOMPARE(g_settings.language, 5);
    }

    void trailingSeparatorIsDropped()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A trailing separator is removed from the working folder, so the firmware path has no
        // doubled slash.
        g_settings = StartupSettings::Load(dir.path() + "/");
        QCOMPARE(g_settings.workingFolder, dir.path());
        QCOMPARE(g_settings.FirmwareFolder(), dir.path() + "/firmware/");
    }

    void longDirectoryIsKeptWhole()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString deep = dir.path();
        // Appends 41-character segments until the path is longer than 300 characters; a
        // 20-character temporary path, for example, becomes 307 after seven segments.
        while (deep.size() <= 300)
            deep += "/" + QString(40, QLatin1Char('d'));
        QVERIFY(QDir().mkpath(deep));
        QVERIFY(QDir(deep).mkdir("firmware"));
        QVERIFY(WriteFile(deep + "/firmware/manufacturer.txt", QByteArray()));
        QVERIFY(WriteFile(deep + "/pref.txt", "IT\n"));

        g_settings = StartupSettings::Load(deep);
        QCOMPARE(g_settings.workingFolder, deep);
        QCOMPARE(g_settings.FirmwareFolder(), deep + "/firmware/");
        // Both files are found under the long path, so it was used without being cut.
        QCOMPARE(int(g_settings.manufacturerMode), 1);
        QCOMPARE(g_settings.language, 2);
    }

    // A second run starts from the defaults, not from what the first found.
    void secondRunStartsAfresh()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        QVERIFY(first.isValid() && second.isValid());
        QVERIFY(QDir(first.path()).mkdir("firmware"));
        QVERIFY(WriteFile(first.filePath("firmware/manufacturer.txt"), QByteArray()));
        QVERIFY(WriteFile(first.filePath("pref.txt"), "PO\n"));

        g_settings = StartupSettings::Load(first.path());
        QCOMPARE(int(g_settings.manufacturerMode), 1);
        QCOMPARE(g_settings.language, 4);

        // The second folder has neither file, so a mode of 1 or a language of 4 left over from the
        // first load would show here.
        g_settings = StartupSettings::Load(second.path());
        QCOMPARE(g_settings.workingFolder, second.path());
        QCOMPARE(int(g_settings.manufacturerMode), 0);
        QCOMPARE(g_settings.language, 0);
    }

    void nothingIsCreated()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        g_settings = StartupSettings::Load(dir.path());
        // Load creates nothing in the folder, hidden entries included, even though neither file
        // nor the firmware folder exists.
        QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
