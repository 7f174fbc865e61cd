/*
 * Runs the built program in its own process with chosen arguments, working folder and environment,
 * then checks its exit code, matches its standard output against a regular expression and searches
 * its standard error for a plain substring. Most tests are table driven: each _data function adds
 * rows, and the test of the same name fetches one row per run. In these tests, 0 is success, 1
 * means no device or a refused operation, and 2 is a command-line error with nothing on standard
 * output. Other tests check that the simulator is found, that its temporary folder exists only
 * while it runs and is removed on SIGINT, SIGTERM and SIGHUP, and where the per-user working
 * folder goes.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/types.h>

// Runs the real program: its options, its exit codes and what it prints.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void identify_data();
    void identify();
    void missingSimulatorIsAnError();
    void everyCommandLineEndsCleanly_data();
    void temporaryFolderOnlyWhileSimulating_data();
    void temporaryFolderOnlyWhileSimulating();
    void everyCommandLineEndsCleanly();
    void simulatorOptionsFromTheEnvironment_data();
    void simulatorOptionsFromTheEnvironment();
    void commandsOnASimulatedDevice_data();
    void commandsOnASimulatedDevice();
    void installedProgramFindsItsSimulator();
    void desktopStartsWorkInThePerUserFolder_data();
    void desktopStartsWorkInThePerUserFolder();

private:
    // The outcome of one run. exitCode stays -1 when the program did not start, did not finish in
    // time or crashed, so any comparison with an expected code fails.
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };
    static Run RunProgram(const QString &program, const QStringList &arguments,
                          const QString &workingFolder,
                          const QProcessEnvironment &environment = {});
};

TestCommandLine::Run TestCommandLine::RunProgram(const QString &program,
                                                 const QStringList &arguments,
                                                 const QString &workingFolder,
                                                 const QProcessEnvironment &environment)
{
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    // An empty environment means the child inherits the test's own, so callers pass one only when
    // they change something.
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run run;
    // The program gets 10 s to start and 60 s to finish. On a timeout it is killed and reaped for
    // up to 3 s so no process outlives the test, and the empty Run is returned.
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(3000);
        return run;
    }
    // A crash gives -1 rather than an exit code, so it can never match 0, 1 or 2.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

void TestCommandLine::identify_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outPattern");
    QTest::addColumn<QString>("errPattern");

    // The pattern is matched against all of standard output, so ^ and $ around a single \n require
    // exactly one line. The simulated port is a path that ends in ttyVX0.
    QTest::newRow("simulated 0x82") << QStringList{"--identify", "--simulate", "0x82"} << 0
                                    << "^/\\S+/ttyVX0 type 0x82 software 2\\.3 hardware 1\\n$"
                                    << "";
    // Option order and the case of the type do not matter; the version numbers are left loose
    // here.
    QTest::newRow("simulated 0x78, upper-case type")
        << QStringList{"--simulate", "0X78", "--identify"} << 0
        << "^/\\S+/ttyVX0 type 0x78 software \\d+\\.\\d hardware \\d+\\n$"
        << "";
    // @absent becomes a path in the test's temporary folder that does not exist, so nothing can
    // answer there.
    QTest::newRow("nothing on the given port")
        << QStringList{"--identify", "--port", "@absent"} << 1 << "^no device found\\n$"
        << "";
    // errPattern is a plain substring of standard error, not a regular expression.
    QTest::newRow("unknown device type")
        << QStringList{"--identify", "--simulate", "0x99"} << 2 << "^$"
        << "0x82 or 0x78";
    QTest::newRow("port and simulator together")
        << QStringList{"--identify", "--simulate", "0x82", "--port", "@absent"} << 2 << "^$"
        << "cannot be used together";
    QTest::newRow("unknown option") << QStringList{"--identify", "--bogus"} << 2 << "^$"
                                    << "bogus";
}

void TestCommandLine::identify()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, outPattern);
    QFETCH(QString, errPattern);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Only rows that hold @absent change; the path is unique to this run's folder.
    arguments.replaceInStrings(QStringLiteral("@absent"), folder.filePath("no-such-port"));

    // The temporary folder is the working folder, so anything the program writes is removed with
    // it.
    const Run run = RunProgram(QStringLiteral(ZEPHALINK_PATH), arguments, folder.path());
    QVERIFY2(QRegularExpression(outPattern).match(run.out).hasMatch(), qPrintable(run.out));
    // An empty errPattern leaves standard error unchecked.
    if (!errPattern.isEmpty())
        QVERIFY2(run.err.contains(errPattern), qPrintable(run.err));
    QCOMPARE(run.exitCode, exitCode);
}

void TestCommandLine::missingSimulatorIsAnError()
{
    // A copy of the program in a folder without vxsim beside it.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString copy = folder.filePath(QStringLiteral("zephalink"));
    QVERIFY(QFile::copy(QStringLiteral(ZEPHALINK_PATH), copy));
    // The copy is given the owner's execute permission so the copied program can be started.
    QVERIFY(QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner));

    const Run run = RunProgram(copy, {"--identify", "--simulate", "0x82"}, folder.path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QStringLiteral("simulator was not found")), qPrintable(run.err));
    // The error has to name the vxsim path next to the copy, so the program looks beside itself
    // and not in the build folder.
    QVERIFY(run.err.contains(folder.filePath(QStringLiteral("vxsim"))));
}

void TestCommandLine::everyCommandLineEndsCleanly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outPattern");
    QTest::addColumn<QString>("errPattern");

    // None of these may need a window: they run without any display at all.
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--identify"
                          << "";
    QTest::newRow("help, short") << QStringList{"-h"} << 0 << "--identify"
                                 << "";
    QTest::newRow("help-all") << QStringList{"--help-all"} << 0 << "--identify"
                              << "";
    // The whole output must be exactly this one line.
    QTest::newRow("version") << QStringList{"--version"} << 0 << "^ZEPHALINK 2\\.3\\n$"
                             << "";
    QTest::newRow("version, short") << QStringList{"-v"} << 0 << "^ZEPHALINK 2\\.3\\n$"
                                    << "";
    QTest::newRow("help after identify") << QStringList{"--identify", "--help"} << 0 << "--identify"
                                         << "";
    // A --port followed by another option is an error, not a port named after that option; even
    // --help and -v do not win over it.
    QTest::newRow("port without path, then identify")
        << QStringList{"--port", "--identify"} << 2 << "^$"
        << "--port needs a port path";
    QTest::newRow("port without path, then version") << QStringList{"--port", "-v"} << 2 << "^$"
                                                     << "--port needs a port path";
    QTest::newRow("port without path, then help") << QStringList{"--port", "--help"} << 2 << "^$"
                                                  << "--port needs a port path";
    // With nothing after --port the parser's own message is expected, which is different from the
    // one above.
    QTest::newRow("port without path at the end") << QStringList{"--port"} << 2 << "^$"
                                                  << "Missing value after '--port'";
    QTest::newRow("simulate without type") << QStringList{"--identify", "--simulate"} << 2 << "^$"
                                           << "--simulate";
    QTest::newRow("unknown option, no identify") << QStringList{"--bogus"} << 2 << "^$"
                                                 << "bogus";
    QTest::newRow("stray argument") << QStringList{"COM3"} << 2 << "^$"
                                    << "Unexpected argument";
    QTest::newRow("bad simulate type, no identify")
        << QStringList{"--simulate", "0x99"} << 2 << "^$"
        << "0x82 or 0x78";
    // Qt's options, in both the -platform=offscreen and the -platform offscreen forms, are
    // accepted and are not counted as stray arguments.
    QTest::newRow("Qt's own options pass, version")
        << QStringList{"-style", "fusion", "-platform=offscreen", "--version"} << 0
        << "^ZEPHALINK 2\\.3\\n$"
        << "";
    QTest::newRow("Qt's own options pass, identify")
        << QStringList{"-reverse", "--identify", "-platform", "offscreen", "--port", "@absent"} << 1
        << "^no device found\\n$"
        << "";
    // After -- every word is positional, so --identify is rejected as an unexpected argument.
    QTest::newRow("identify after the end of options")
        << QStringList{"--", "--identify"} << 2 << "^$"
        << "Unexpected argument: --identify";
}

void TestCommandLine::everyCommandLineEndsCleanly()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, outPattern);
    QFETCH(QString, errPattern);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    arguments.replaceInStrings(QStringLiteral("@absent"), folder.filePath("no-such-port"));
    // No display of any kind: a window would abort the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With no display variables and the xcb platform forced, any attempt to open a window fails,
    // so every line in the table must finish without a GUI.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    const Run run =
        RunProgram(QStringLiteral(ZEPHALINK_PATH), arguments, folder.path(), environment);
    // Any mention of QWidget on standard error fails the row, even when the exit code matches.
    QVERIFY2(!run.err.contains(QStringLiteral("QWidget")), qPrintable(run.err));
    QVERIFY2(QRegularExpression(outPattern).match(run.out).hasMatch(), qPrintable(run.out));
    if (!errPattern.isEmpty())
        QVERIFY2(run.err.contains(errPattern), qPrintable(run.err));
    QCOMPARE(run.exitCode, exitCode);
}

void TestCommandLine::temporaryFolderOnlyWhileSimulating_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("signal"); // 0: ends by itself
    // Whether the program's own temporary folder should exist while it runs: only simulated runs
    // make one.
    QTest::addColumn<bool>("folderWhileRunning");

    QTest::newRow("identify on a port")
        << QStringList{"--identify", "--port", "@absent"} << 0 << false;
    QTest::newRow("identify, simulated")
        << QStringList{"--identify", "--simulate", "0x82"} << 0 << true;
    // Window runs never end by themselves, so the signal ends them; a port that does not exist
    // keeps the window searching.
    QTest::newRow("window on a port, SIGTERM")
        << QStringList{"--port", "@absent"} << SIGTERM << false;
    QTest::newRow("window with Qt's own options, SIGTERM")
        << QStringList{"-platform", "offscreen", "-style", "fusion", "--port", "@absent"} << SIGTERM
        << false;
    QTest::newRow("window, simulated, SIGINT")
        << QStringList{"--simulate", "0x82"} << SIGINT << true;
    QTest::newRow("window, simulated, SIGTERM")
        << QStringList{"--simulate", "0x78"} << SIGTERM << true;
    QTest::newRow("window, simulated, SIGHUP")
        << QStringList{"--simulate", "0x82"} << SIGHUP << true;
}

void TestCommandLine::temporaryFolderOnlyWhileSimulating()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, signal);
    QFETCH(bool, folderWhileRunning);

    QTemporaryDir folder;
    QTemporaryDir temp;    // the program's temporary folder, watched
    QTemporaryDir runtime; // else Qt makes its runtime folder in the watched one
    QVERIFY(folder.isValid() && temp.isValid() && runtime.isValid());
    arguments.replaceInStrings(QStringLiteral("@absent"), folder.filePath("no-such-port"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // TMPDIR sends the program's temporary folder into the watched directory, where leftovers can
    // see it.
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // The offscreen platform lets the window start without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QDir tempDir(temp.path());
    const auto leftovers = [&tempDir] {
        // Hidden entries are included, so a leftover dot file also fails the test.
        return tempDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };

    if (signal == 0) {
        const Run run =
            RunProgram(QStringLiteral(ZEPHALINK_PATH), arguments, folder.path(), environment);
        // A simulated identify exits 0 and an absent port exits 1; both are accepted, and in both
        // cases nothing may be left behind.
        QVERIFY2(run.exitCode == 0 || run.exitCode == 1, qPrintable(run.err));
        QCOMPARE(leftovers(), QStringList());
        return;
    }

    QProcess process;
    process.setWorkingDirectory(folder.path());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ZEPHALINK_PATH), arguments);
    QVERIFY(process.waitForStarted(10000));
    if (folderWhileRunning) {
        // Running once the simulator's link is there.
        QTRY_VERIFY_WITH_TIMEOUT(leftovers().size() == 1 && QFileInfo::exists(tempDir.filePath(
                                                                leftovers().first() + "/ttyVX0")),
                                 20000);
        QVERIFY(leftovers().first().startsWith(QStringLiteral("ZEPHALINK-")));
    }
    // The signal is sent only after the window has started searching, not while the program is
    // still starting up.
    QTest::qWait(1500); // the window is up and searching
    QCOMPARE(process.state(), QProcess::Running);
    if (!folderWhileRunning)
        QCOMPARE(leftovers(), QStringList());

    ::kill(static_cast<pid_t>(process.processId()), signal);
    // Each signal must end the program normally with exit code 0 and remove the temporary folder.
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(leftovers(), QStringList());
}

void TestCommandLine::simulatorOptionsFromTheEnvironment_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("outPattern");
    // ZEPHALINK_VXSIM_OPTIONS reaches the simulator; --sw 31 shows up as software 3.1, and without
    // --sw this row expects software 2.3.
    QTest::newRow("hardware 3") << "--hw 3"
                                << " type 0x78 software 2\\.3 hardware 3\\n$";
    QTest::newRow("software and hardware") << "--sw 31 --hw 4"
                                           << " type 0x78 software 3\\.1 hardware 4\\n$";
}

void TestCommandLine::simulatorOptionsFromTheEnvironment()
{
    QFETCH(QString, options);
    QFETCH(QString, outPattern);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZEPHALINK_VXSIM_OPTIONS"), options);
    const Run run = RunProgram(QStringLiteral(ZEPHALINK_PATH), {"--identify", "--simulate", "0x78"},
                               folder.path(), environment);
    QVERIFY2(QRegularExpression(outPattern).match(run.out).hasMatch(), qPrintable(run.out));
    QCOMPARE(run.exitCode, 0);
}

void TestCommandLine::commandsOnASimulatedDevice_data()
{
    // Runs one after the other on one simulated device (its state kept in a
    // folder between them), each with its own simulator options: what a user
    // types to try a fault and see what the program makes of it.
    QTest::addColumn<QString>("type");
    // options, commands, exitCodes and said are read by the same index, so each list needs one
    // entry per command.
    QTest::addColumn<QStringList>("options");  // per run, after --state
    QTest::addColumn<QStringList>("commands"); // per run
    QTest::addColumn<QList<int>>("exitCodes");
    QTest::addColumn<QStringList>("said"); // per run, in its output

    // The refusal is stored in the device's state, so the runs after it, even without the fault,
    // exit 1 or 2 and point to --load FILE. Only --load good.json clears it, and the last read
    // shows 474000, the value saved in good.json, not the 522000 that was asked for.
    QTest::newRow("0x78 write refused for good, repaired by --load")
        << "0x78" << QStringList{"", "--fault refuse@cmd=0xC0/04", "", "", "", "", ""}
        << QStringList{"--save good.json",
                       "--set frequencyKhz=522000",
                       "--read",
                       "--set frequencyKhz=522000",
                       "--diff good.json",
                       "--load good.json",
                       "--read"}
        << QList<int>{0, 1, 1, 1, 2, 0, 0}
        << QStringList{"Saved good.json",
                       "Configuration not on the device: the write of file 590 was refused",
                       "--load FILE",
                       "--load FILE",
                       "--load FILE",
                       "Taken.",
                       "frequencyKhz          474000"};
    // times=1 refuses only once: the set still exits 0, and the next run reads back 522000.
    QTest::newRow("0x78 write refused once")
        << "0x78" << QStringList{"--fault refuse@cmd=0xC0/04,times=1", ""}
        << QStringList{"--set frequencyKhz=522000", "--read"} << QList<int>{0, 0}
        << QStringList{"Configuration written to the device", "frequencyKhz          522000"};
    // The default is still made, but the refused logo upload skips the restart, and the run exits
    // 1 with both facts in the message.
    QTest::newRow("0x82 logo refused for good")
        << "0x82" << QStringList{"--fault refuse@cmd=0xA0"}
        << QStringList{"--set serviceId=5 --make-default"} << QList<int>{1}
        << QStringList{"Made the default, but the logo was not sent and the device was not "
                       "restarted: the upload of /mnt/logo.dg1 was refused"};
}

void TestCommandLine::commandsOnASimulatedDevice()
{
    QFETCH(QString, type);
    QFETCH(QStringList, options);
    QFETCH(QStringList, commands);
    QFETCH(QList<int>, exitCodes);
    QFETCH(QStringList, said);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // A 500-byte logos/logo.dg1 in the working folder gives the 0x82 make-default a logo to send.
    QVERIFY(QDir(folder.path()).mkpath("logos"));
    QFile logo(folder.filePath("logos/logo.dg1"));
    QVERIFY(logo.open(QIODevice::WriteOnly));
    logo.write(QByteArray(500, 'L'));
    logo.close();
    // Every run uses the same state folder, so the device carries its configuration and faults
    // from one command to the next.
    const QString state = folder.filePath("device");
    for (qsizetype i = 0; i < commands.size(); ++i) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZEPHALINK_VXSIM_OPTIONS"),
                           "--state " + state + " " + options.at(i));
        const Run run = RunProgram(QStringLiteral(ZEPHALINK_PATH),
                                   QStringList{"--simulate", type} +
                                       commands.at(i).split(' ', Qt::SkipEmptyParts),
                                   folder.path(), environment);
        // The failure message shows the command and all of its output.
        const QString shown = commands.at(i) + ":\n" + run.out + run.err;
        QVERIFY2(run.exitCode == exitCodes.at(i), qPrintable(shown));
        // The expected text may be on either stream.
        QVERIFY2((run.out + run.err).contains(said.at(i)), qPrintable(shown));
    }
}

void TestCommandLine::installedProgramFindsItsSimulator()
{
    // The layout the package installs, somewhere else, run from a third place.
    QTemporaryDir root;
    QTemporaryDir elsewhere;
    QVERIFY(root.isValid() && elsewhere.isValid());
    // The installed layout is usr/bin and usr/libexec/zephalink. Because it is run from an
    // unrelated folder, the program has to find vxsim from its own location, not from the working
    // folder.
    const QString bin = root.filePath(QStringLiteral("usr/bin"));
    const QString helpers = root.filePath(QStringLiteral("usr/libexec/zephalink"));
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(helpers));
    const QString program = bin + QStringLiteral("/zephalink");
    QVERIFY(QFile::copy(QStringLiteral(ZEPHALINK_PATH), program));
    QVERIFY(QFile::copy(QStringLiteral(VXSIM_PATH), helpers + QStringLiteral("/vxsim")));

    const Run run = RunProgram(program, {"--identify", "--simulate", "0x82"}, elsewhere.path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral(" type 0x82 software 2.3 hardware 1")),
             qPrintable(run.out + run.err));
}

void TestCommandLine::desktopStartsWorkInThePerUserFolder_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("perUser");

    QTest::newRow("from the menu") << QStringList{"--desktop"} << true;
    QTest::newRow("from the menu, simulated")
        << QStringList{"--desktop", "--simulate", "0x78"} << true;
    // Without --desktop, a start from the home folder must use the home folder as it is and make
    // no per-user folder.
    QTest::newRow("from a terminal") << QStringList() << false;
}

void TestCommandLine::desktopStartsWorkInThePerUserFolder()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, perUser);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString home = root.filePath(QStringLiteral("home"));
    const QString data = root.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(data));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME and XDG_DATA_HOME point into the temporary root, so the user's real folders are never
    // touched.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    // Without simulation, a port that does not exist keeps real ports out of it; --identify makes
    // every row end by itself.
    if (!arguments.contains(QStringLiteral("--simulate")))
        arguments << QStringLiteral("--port") << root.filePath(QStringLiteral("no-such-port"));
    arguments << QStringLiteral("--identify");

    // Started in the home folder, as the menu starts programs.
    const Run run = RunProgram(QStringLiteral(ZEPHALINK_PATH), arguments, home, environment);
    // Both a found device (0) and no device (1) are accepted; only the folders matter here.
    QVERIFY2(run.exitCode == 0 || run.exitCode == 1, qPrintable(run.err));
    // Nothing may be written in the home folder, even though it is the working folder.
    QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    const QDir folder(data + QStringLiteral("/zephalink"));
    if (!perUser) {
        QVERIFY(!folder.exists());
        return;
    }
    // With --desktop the per-user folder data/zephalink must hold exactly config, firmware and
    // logos.
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"config", "firmware", "logos"}));
}

// The test runner itself needs no display; only the child processes decide whether to open a
// window.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
