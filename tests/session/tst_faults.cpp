// One refused and one unanswered exchange at every step of every sequence
// that writes to the device: an edit, "Set as Def. Param", a LOAD and an I/Q
// table from a file, on both families. Whatever fails, the device's files end
// up whole (as they were, or as the clean run leaves them, never emptied or
// cut short), and nothing says the work was done unless it was.
#include "common/ProgramSettings.h"
#include "common/TextTable.h"
#include "link/DeviceLink.h"
#include "tests/support/CalibRecorders.h"
#include "tests/support/FormRecorders.h"
#include "tests/support/SessionTestSupport.h"
#include "tests/support/VxsimHarness.h"
#include "ui/SettingsForm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// The program's settings the windows, forms and sessions of these tests are
// made with; each test sets what it needs.
ProgramSettings g_settings;

} // namespace

namespace {

enum class Sequence { Edit, MakeDefault, Load, IqFromFile };

struct Outcome
{
    QMap<QString, QByteArray> files;
    QList<QPair<int, int>> beeps;
    QStringList status;
    int frames = 0;
    bool cardLeftMounted = false;
};

DeviceConfig FileRecord()
{
    DeviceConfig r;
    r.reference = "FROM FILE";
    r.deliverySystem = 1;
    r.frequencyKhz = 602000;
    r.bandwidth = 2;
    r.transmissionMode = 1;
    r.constellation = 2;
    r.codeRate = 1;
    r.attenuationDb = 4;
    r.networkVersion = 1;
    r.networkId = 1;
    r.originalNetworkId = 8442;
    r.networkName = "NET";
    r.transportStreamId = 1;
    r.serviceId = 3;
    r.logicalChannelNumber = 5;
    r.serviceName = "LOADED";
    r.pmtPid = 256;
    r.videoPid = 257;
    r.audioPid = 258;
    r.videoBitrateKbps = 6000;
    r.audioBitrate = 1;
    r.brightness = 120;
    r.contrast = 130;
    r.saturation = 140;
    r.logoName = "logo.dg1";
    return r;
}

} // namespace

class FaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void edit_data() { Rows({{Sequence::Edit, "0x82", 2}, {Sequence::Edit, "0x78", 7}}); }
    void edit() { Check(); }
    void makeDefault_data()
    {
        Rows({{Sequence::MakeDefault, "0x82", 12}, {Sequence::MakeDefault, "0x78", 14}});
    }
    void makeDefault() { Check(); }
    void load_data() { Rows({{Sequence::Load, "0x82", 12}, {Sequence::Load, "0x78", 15}}); }
    void load() { Check(); }
    void iqFromFile_data() { Rows({{Sequence::IqFromFile, "0x78", 4}}); }
    void iqFromFile() { Check(); }

private:
    struct Family
    {
        Sequence sequence;
        const char *type;
        int frames; // exchanges of the clean run
    };
    static void Rows(const QList<Family> &families);
    void Check();
    // Runs the sequence with the fault (empty: none) on its frame'th
    // exchange, then lets the program find its way back as the connection
    // supervisor would.
    Outcome Run(Sequence sequence, const QString &type, const QString &fault, int frame);
    QStringList Watched(Sequence sequence, const QString &type) const;
    bool Reconnect(SettingsForm &form);
    QStringList Requests() const;
    // Whether a step the 0x82 device refused while its card was mounted was
    // followed by anything but "umount /mnt".
    bool CardLeftMounted() const;

    QTemporaryDir m_dir;
    std::unique_ptr<vxtest::Simulator> m_sim;
    std::unique_ptr<DeviceSession> m_session;
    // Clean runs, by row name of the family.
    QMap<QString, Outcome> m_clean;
};

void FaultsTest::init()
{
    g_settings.manufacturerMode = 1;
    SetTextLanguage(0);
    g_settings.workingFolder = m_dir.path();
    QDir(m_dir.path()).mkpath("logos");
    QDir(m_dir.path()).mkpath("config");
    QFile logo(m_dir.filePath("logos/logo.dg1"));
    QVERIFY(logo.open(QIODevice::WriteOnly));
    logo.write(QByteArray(1000, 'L'));
}

void FaultsTest::cleanup()
{
    m_session.reset();
    m_sim.reset();
    g_settings.workingFolder.clear();
    g_settings.manufacturerMode = 0;
}

void FaultsTest::Rows(const QList<Family> &families)
{
    QTest::addColumn<int>("sequence");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("frames");
    for (const Family &f : families) {
        QTest::addRow("%s clean", f.type) << int(f.sequence) << f.type << "" << 0 << f.frames;
        for (int frame = 1; frame <= f.frames; ++frame) {
            for (const char *kind : {"refuse", "silent"})
                QTest::addRow("%s %s exchange %d", f.type, kind, frame)
                    << int(f.sequence) << f.type << kind << frame << f.frames;
        }
    }
}

QStringList FaultsTest::Watched(Sequence sequence, const QString &type) const
{
    if (sequence == Sequence::IqFromFile)
        return {"files/600.bin"};
    if (type == "0x78")
        return {"files/590.bin", "files/595.bin"};
    return {"fs/VX360HD/current11.cfg", "fs/VX360HD/default11.cfg", "fs/mnt/logo.dg1"};
}

QStringList FaultsTest::Requests() const
{
    QStringList out;
    for (const QString &line : m_sim->Transcript())
        if (line.startsWith(u'>'))
            out << line.section(QStringLiteral(" | "), 1);
    return out;
}

bool FaultsTest::CardLeftMounted() const
{
    bool mounted = false;
    bool mustUnmount = false;
    QString request;
    for (const QString &line : m_sim->Transcript()) {
        const QString summary = line.section(QStringLiteral(" | "), 1);
        if (line.startsWith(u'>')) {
            request = summary;
            if (mustUnmount && !request.contains(QLatin1String("\"umount ")))
                return true;
            mustUnmount = false;
        } else if (line.startsWith(u'<')) {
            const bool ok = summary.startsWith(QLatin1String("0xF0 ok"));
            if (ok && request.contains(QLatin1String("\"mount ")))
                mounted = true;
            else if (ok && request.contains(QLatin1String("\"umount ")))
                mounted = false;
            // A refusal while mounted is followed by the umount, unless it
            // was the umount's own.
            mustUnmount = !ok && mounted && !request.contains(QLatin1String("\"umount "));
            request.clear();
        }
    }
    return mustUnmount;
}

bool FaultsTest::Reconnect(SettingsForm &form)
{
    // What the link watch and the next connection attempt do.
    form.StopFormTimer();
    m_session->ClosePort();
    sessiontest::Settle(*m_session);
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (sessiontest::Find(*m_session, {m_sim->LinkPath()}).found) {
            sessiontest::Prepare(form, *m_session);
            return true;
        }
        QTest::qWait(100);
    }
    return false;
}

Outcome FaultsTest::Run(Sequence sequence, const QString &type, const QString &fault, int frame)
{
    Outcome out;
    m_sim = std::make_unique<vxtest::Simulator>();
    // The device holds a logo of its own.
    QDir().mkpath(m_sim->StateDir() + "/fs/mnt");
    {
        QFile logo(m_sim->StateDir() + "/fs/mnt/logo.dg1");
        if (!logo.open(QIODevice::WriteOnly))
            return out;
        logo.write("OLD LOGO");
    }
    if (!m_sim->Start({"--type", type, "--hw", "3", "--restart-ms", "0"}))
        return out;
    m_session = std::make_unique<DeviceSession>(g_settings);
    ForwardToInstalledSinks(*m_session);
    // A few tries: on a loaded machine (tests run side by side) a simulator
    // just started may miss one identification's time-out. The faults count
    // frames from after it.
    bool found = false;
    for (int attempt = 0; attempt < 3 && !found; ++attempt)
        found = sessiontest::Find(*m_session, {m_sim->LinkPath()}).found;
    if (!found)
        return out;

    formtest::Recorders recorders;
    ScriptedDialogs dialogs;
    SetFileDialogs(&dialogs);
    // LOAD's question answered "Write", every field.
    ScriptedReviews reviews;
    SetLoadReviews(&reviews);
    SettingsForm form(g_settings, m_session.get());
    sessiontest::Prepare(form, *m_session);
    const QStringList watched = Watched(sequence, type);
    QMap<QString, QByteArray> before;
    for (const QString &file : watched)
        before[file] = m_sim->StateFile(file);

    const int mark = int(Requests().size());
    if (!fault.isEmpty()) {
        m_sim->Control(
            QStringLiteral("%1@frame=%2,times=1").arg(fault).arg(mark + frame).toLatin1());
        QTest::qWait(200); // the simulator reads its controls between frames
    }
    recorders.statusTexts.clear();

    switch (sequence) {
    case Sequence::Edit:
        form.findChild<QLineEdit *>("frequencyEdit")->setText("522000");
        sessiontest::Ticks(form, 3);
        break;
    case Sequence::MakeDefault:
        form.findChild<QPushButton *>("setDefaultButton")->click();
        sessiontest::Ticks(form, 1);
        break;
    case Sequence::Load: {
        RecordBuffer bytes{};
        const quint16 n = type == "0x82" ? WriteFullLayout(FileRecord(), bytes)
                                         : WriteCompactLayout(FileRecord(), bytes);
        const QString path = m_dir.filePath(type == "0x82" ? "config/a.VX360SD" : "config/a.VXC");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return out;
        file.write(reinterpret_cast<const char *>(bytes.data()), n);
        file.close();
        dialogs.answers << path;
        form.findChild<QPushButton *>("loadButton")->click();
        sessiontest::Ticks(form, 1);
        break;
    }
    case Sequence::IqFromFile: {
        const QString path = m_dir.filePath("config/two.iqc");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return out;
        file.write(QByteArray::fromHex("02"
                                       "DA01ED268827"
                                       "52021A273827"));
        file.close();
        dialogs.answers << path;
        form.findChild<QPushButton *>("iqFromFileButton")->click();
        sessiontest::Settle(form);
        break;
    }
    }
    out.frames = int(Requests().size()) - mark;

    // The way back: a refused write was tried again a second later, within
    // its request; a lost link is found again, and what was held goes to
    // that same device.
    bool linkLost = m_session->TakeLinkError();
    for (int round = 0; round < 8 && (form.HoldsWrite() || linkLost); ++round) {
        if (linkLost) {
            if (!Reconnect(form))
                break;
        } else {
            sessiontest::Ticks(form, 6);
        }
        linkLost = m_session->TakeLinkError();
    }
    SetFileDialogs(nullptr);
    SetLoadReviews(nullptr);
    if (form.HoldsWrite())
        out.status << "STILL HELD";
    for (const QString &file : watched)
        out.files[file] = m_sim->StateFile(file);
    out.files.insert("before:", QByteArray()); // marks a real run
    for (const QString &file : watched)
        out.files["before:" + file] = before[file];
    out.cardLeftMounted = type == "0x82" && CardLeftMounted();
    out.beeps = recorders.beeps;
    out.status += recorders.statusTexts;
    return out;
}

void FaultsTest::Check()
{
    QFETCH(int, sequence);
    QFETCH(QString, type);
    QFETCH(QString, kind);
    QFETCH(int, frame);
    QFETCH(int, frames);

    const QString family = QStringLiteral("%1 %2").arg(sequence).arg(type);
    const Outcome run = Run(Sequence(sequence), type, kind, frame);
    QVERIFY2(run.files.contains("before:"), "the simulator did not start");
    if (kind.isEmpty()) {
        QCOMPARE(run.frames, frames);
        m_clean[family] = run;
    }
    QVERIFY2(m_clean.contains(family), "the clean row runs first");
    const Outcome &clean = m_clean[family];

    QVERIFY2(!run.status.contains("STILL HELD"), qPrintable(run.status.join(" | ")));
    // A device that refused a step of making its default is not left with
    // its card mounted.
    QVERIFY2(!run.cardLeftMounted, qPrintable(run.status.join(" | ")));
    bool complete = true;
    for (const QString &file : Watched(Sequence(sequence), type)) {
        const QByteArray now = run.files[file];
        const QByteArray before = run.files["before:" + file];
        // Whole: as it was, or as the clean run left it.
        QVERIFY2(now == before || now == clean.files[file],
                 qPrintable(QStringLiteral("%1: %2 bytes, was %3, clean run %4; said: %5")
                                .arg(file)
                                .arg(now.size())
                                .arg(before.size())
                                .arg(clean.files[file].size())
                                .arg(run.status.join(" | "))));
        complete = complete && now == clean.files[file];
    }
    // Success is said only of work that was done: the beep of a default
    // made (880 Hz, 200 ms; other beeps tell of errors), "Loaded to module".
    const qsizetype successBeeps = run.beeps.count({880, 200});
    if (!complete) {
        QCOMPARE(successBeeps, 0);
        QVERIFY(!run.status.contains("Loaded to module"));
    }
    if (Sequence(sequence) == Sequence::MakeDefault || Sequence(sequence) == Sequence::Load)
        QCOMPARE(successBeeps, complete ? 1 : 0);
}

QTEST_MAIN(FaultsTest)
#include "tst_faults.moc"
