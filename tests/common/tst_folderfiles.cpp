/*
 * Builds a small temporary tree once and asks IsRegularFileInside about each name in a data table.
 * Only names that resolve to a regular file within the logos folder should be taken. The tree
 * mixes plain and empty files, a subfolder, a named pipe, links that point inside, outside and
 * nowhere, and a file one level above the folder, so both path tricks and special file types are
 * covered.
 */
#include "common/FolderFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Which names in a working folder are read as files, and which count as
// missing.
class TestFolderFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void regularInside_data();
    void regularInside();

private:
    // Holds the whole tree, which is removed when the test object goes away after every row has
    // run.
    QTemporaryDir m_dir;
    QString m_folder;
};

void TestFolderFiles::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QDir root(m_dir.path());
    QVERIFY(root.mkpath(QStringLiteral("logos/sub")));
    // Every name in the table is resolved against this folder, not against the temporary root
    // above it.
    m_folder = root.filePath(QStringLiteral("logos"));
    auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(root.filePath(QStringLiteral("logos/a.dg1")), "abc");
    write(root.filePath(QStringLiteral("logos/empty.dg1")), {});
    write(root.filePath(QStringLiteral("logos/sub/b.dg1")), "b");
    // Lies beside logos rather than inside it, so the dot-dot rows and the outgoing link have a
    // real file to reach.
    write(root.filePath(QStringLiteral("secret.txt")), "secret");
    // The pipe is a name that exists but is not a regular file.
    QVERIFY(::mkfifo(QFile::encodeName(root.filePath(QStringLiteral("logos/pipe.dg1"))).constData(),
                     0600) == 0);
    QVERIFY(QFile::link(root.filePath(QStringLiteral("secret.txt")),
                        root.filePath(QStringLiteral("logos/out.dg1"))));
    QVERIFY(QFile::link(root.filePath(QStringLiteral("logos/a.dg1")),
                        root.filePath(QStringLiteral("logos/in.dg1"))));
    QVERIFY(QFile::link(QStringLiteral("/nonexistent/x"),
                        root.filePath(QStringLiteral("logos/dangling.dg1"))));
}

void TestFolderFiles::regularInside_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("taken");
    QTest::newRow("regular file") << "a.dg1" << true;
    QTest::newRow("empty regular file") << "empty.dg1" << true;
    QTest::newRow("file in a subfolder") << "sub/b.dg1" << true;
    QTest::newRow("missing") << "none.dg1" << false;
    // An empty name makes the path the folder plus a slash, which is a folder and not a file.
    QTest::newRow("the folder itself") << "" << false;
    QTest::newRow("a folder") << "sub" << false;
    QTest::newRow("named pipe") << "pipe.dg1" << false;
    QTest::newRow("link leading outside") << "out.dg1" << false;
    QTest::newRow("link staying inside") << "in.dg1" << true;
    QTest::newRow("dangling link") << "dangling.dg1" << false;
    QTest::newRow("dot-dot out of the folder") << "../secret.txt" << false;
    QTest::newRow("dot-dot back into the folder") << "../logos/a.dg1" << true;
    QTest::newRow("absolute path elsewhere") << "/etc/passwd" << false;
}

void TestFolderFiles::regularInside()
{
    QFETCH(QString, name);
    QFETCH(bool, taken);
    // Absolute names are passed unchanged. "../secret.txt" becomes the folder, a slash and
    // "../secret.txt", so the check must resolve the path before deciding.
    const QString path = name.startsWith(u'/') ? name : m_folder + QLatin1Char('/') + name;
    QCOMPARE(IsRegularFileInside(path, m_folder), taken);
}

QTEST_GUILESS_MAIN(TestFolderFiles)
#include "tst_folderfiles.moc"
