// The per-user working folder of starts from the desktop menu: where it is,
// and what its first start creates.
#include "startup/WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Tests for DesktopWorkingFolder and PrepareWorkingFolder; each test function runs between init
// and cleanup, so every one gets its own temporary folder and the same environment.
class WorkingFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void location_data();
    void location();
    void firstStartCreatesTheFolders();
    void laterStartsKeepWhatIsThere();
    void aFileInTheWayIsAnError_data();
    void aFileInTheWayIsAnError();
    void noFolderIsAnError();

private:
    // Recreated by init before every test function and deleted in cleanup, so no test sees
    // another's files.
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_home;
    QByteArray m_dataHome;
};

void WorkingFolderTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_home = qgetenv("HOME");
    // qgetenv gives a null array for an unset variable, which cleanup uses to tell unset apart
    // from set.
    m_dataHome = qgetenv("XDG_DATA_HOME");
}

void WorkingFolderTest::cleanup()
{
    qputenv("HOME", m_home);
    // A null saved value means the variable was unset before the test, so it is unset again rather
    // than set to an empty value.
    if (m_dataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_dataHome);
    // Deleted only after the environment is restored.
    m_dir.reset();
}

void WorkingFolderTest::location_data()
{
    QTest::addColumn<QString>("dataHome"); // relative to the test folder; empty: unset
    QTest::addColumn<QString>("expected"); // relative to the test folder

    // With XDG_DATA_HOME unset, the folder falls back to HOME plus .local/share.
    QTest::newRow("default under the home folder") << QString() << "home/.local/share/zephalink";
    QTest::newRow("XDG_DATA_HOME") << "data"
                                   << "data/zephalink";
    // The expected path has no doubled slash, so the trailing slash must not survive into the
    // result.
    QTest::newRow("XDG_DATA_HOME with a trailing slash") << "data/"
                                                         << "data/zephalink";
    // Even when the data folder equals HOME, zephalink is still appended.
    QTest::newRow("XDG_DATA_HOME is the home folder") << "home"
                                                      << "home/zephalink";
}

void WorkingFolderTest::location()
{
    QFETCH(QString, dataHome);
    QFETCH(QString, expected);

    // The root ends in a slash so each row's relative path joins directly, as in root +
    // "data/zephalink".
    const QString root = m_dir->path() + u'/';
    qputenv("HOME", QFile::encodeName(root + QStringLiteral("home")));
    // An empty row value unsets the variable, exercising the fallback to HOME.
    if (dataHome.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + dataHome));
    const QString folder = DesktopWorkingFolder();
    QCOMPARE(folder, root + expected);
    // Whatever the variables say, the working folder must not be the home folder itself.
    QVERIFY(QDir(folder) != QDir(root + QStringLiteral("home")));
}

void WorkingFolderTest::firstStartCreatesTheFolders()
{
    const QString folder = m_dir->path() + QStringLiteral("/a/b/zephalink");
    // Preset so the test can show that success leaves the reason untouched.
    QString why = QStringLiteral("untouched");
    QVERIFY(PrepareWorkingFolder(folder, &why));
    QCOMPARE(why, QStringLiteral("untouched"));
    // Hidden is included so that no hidden entries may be created; the list must be exactly these
    // three names, in sorted order.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"config", "firmware", "logos"}));
    for (const char *sub : {"config", "firmware", "logos"})
        QVERIFY(QDir(folder + u'/' + QLatin1String(sub)).isEmpty());
}

void WorkingFolderTest::laterStartsKeepWhatIsThere()
{
    const QString folder = m_dir->path() + QStringLiteral("/zephalink");
    // A folder that is already set up by hand, with one subfolder and a file of its own.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/logos")));
    QFile pref(folder + QStringLiteral("/pref.txt"));
    QVERIFY(pref.open(QIODevice::WriteOnly));
    pref.write("FR\n");
    pref.close();
    QFile logo(folder + QStringLiteral("/logos/A.dg1"));
    QVERIFY(logo.open(QIODevice::WriteOnly));
    logo.write("logo");
    logo.close();

    // Called twice with a null reason pointer: repeated starts must succeed and change nothing.
    QVERIFY(PrepareWorkingFolder(folder, nullptr));
    QVERIFY(PrepareWorkingFolder(folder, nullptr));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"config", "firmware", "logos", "pref.txt"}));
    QCOMPARE(QDir(folder + QStringLiteral("/logos")).entryList(QDir::Files), QStringList{"A.dg1"});
    QVERIFY(pref.open(QIODevice::ReadOnly));
    QCOMPARE(pref.readAll(), QByteArray("FR\n"));
}

void WorkingFolderTest::aFileInTheWayIsAnError_data()
{
    QTest::addColumn<QString>("file"); // inside the working folder; empty: the folder itself

    QTest::newRow("the folder is a file") << QString();
    QTest::newRow("config is a file") << "config";
    QTest::newRow("firmware is a file") << "firmware";
}

void WorkingFolderTest::aFileInTheWayIsAnError()
{
    QFETCH(QString, file);

    const QString folder = m_dir->path() + QStringLiteral("/zephalink");
    // For a named entry the folder exists and the file sits inside it; for an empty name the
    // folder path itself is the file.
    if (!file.isEmpty())
        QVERIFY(QDir().mkpath(folder));
    const QString blocked = file.isEmpty() ? folder : folder + u'/' + file;
    QFile f(blocked);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    QString why;
    QVERIFY(!PrepareWorkingFolder(folder, &why));
    // The reason must name the blocking path; QVERIFY2 prints it on failure.
    QVERIFY2(why.contains(blocked), qPrintable(why));
    QVERIFY(QFileInfo(blocked).isFile()); // left as it was
}

void WorkingFolderTest::noFolderIsAnError()
{
    QString why;
    // An empty path fails and still gives a reason.
    QVERIFY(!PrepareWorkingFolder(QString(), &why));
    QVERIFY(!why.isEmpty());
}

QTEST_GUILESS_MAIN(WorkingFolderTest)
#include "tst_workingfolder.moc"
