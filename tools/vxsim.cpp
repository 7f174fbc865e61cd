// vxsim: a stand-in for the encoder-modulator, served on a pseudo-terminal.
// See tools/README.md and --help.

#include "tools/VxCodec.h"
#include "tools/VxDevice.h"
#include "tools/VxFaults.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

using namespace vx;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

const char kHelp[] = R"(usage: vxsim [options]

Simulates one encoder-modulator on a pseudo-terminal. The first line on
standard output is the terminal's path; after a vanish (below) each new path
is printed as a further line. Runs until SIGTERM or SIGINT.

Options (NUMBER is decimal, or hexadecimal with 0x):
  --type 0x82|0x78     device family (default 0x82)
  --sw NUMBER          software version byte, in tenths (default 23)
  --hw NUMBER          hardware version byte (default 1)
  --status NUMBER      status byte of a 0x78 device (default 0)
  --id-bytes HEX       identification payload to send instead, e.g. 820001 or 82
  --state DIR          what the device keeps (default: a fresh folder under /tmp,
                       removed at exit). Missing default files are created;
                       files already there are left as they are:
                         DIR/fs/...            files by device path (0x82);
                                               DIR/fs/VX360HD/current11.cfg is
                                               the configuration record
                         DIR/files/N.bin       numbered file N (0x78): 590, 595
                                               configuration, 600 I/Q table
                         DIR/image.bin         last firmware image received (0x82)
  --transcript FILE    log every frame to FILE (format below)
  --restart-ms N       silence after a restart command (default 2000)
  --finish-ms N        time the 0x82 device takes to store an image before it
                       answers the end of an upload (default 0)
  --baud N             pace the output at N bit/s, 10 bits per byte (default: unpaced)
  --pace-input         with --baud: a request counts as received only once its
                       bytes could have arrived at that rate
  --adapter-latency-ms N
                       hand the output to the host as a USB serial adapter with
                       an N ms latency timer would: full 62-byte packets at
                       once, the rest N ms after the last byte came off the
                       line (default 0: at once)
  --fault FAULT        misbehave as FAULT says (repeatable; below)
  --link PATH          keep a symbolic link PATH -> current terminal path
  --exit-with-parent   end (as on SIGTERM) when the parent process ends
  --verbose            copy the transcript lines to standard error
  --help               this text

Release rule: an uploaded 0x82 image announces its release by the ASCII text
VXSIM-RELEASE= followed by decimal digits (first occurrence only). After the
next restart the device reports that number (0..255) as its software version.
An image without it, or with a number above 255, leaves the version unchanged.

FAULT: KIND@TARGET[,times=N]
  KIND    refuse      answer 0xE0 (the command is not carried out)
          silent      no answer (the command is not carried out)
          badcheck    answer with a wrong check byte
          garbage     send junk (stray bytes, start bytes followed by headers
                      below 0xE0) before the correct answer
          delay:MS    answer MS milliseconds late
          vanish:MS   no answer; the terminal disappears (link removed) and a
                      new one appears MS milliseconds later
  TARGET  cmd=0xC0    every request with that command code
          cmd=0xC0/03 ... whose first payload byte (sub-command) is 0x03
          frame=N     the Nth complete request frame since start (1-based;
                      frames with a bad check count too)
  times=N fire N times only (default: every time). The first matching fault
          applies; a request gets at most one.
  e.g.  --fault silent@cmd=0x10,times=2  --fault delay:300@cmd=0xC0/03

Standard input takes one control per line: a FAULT, "status N",
"vanish MS", "silent on", "silent off" (ignore every request), "clear" (drop
all faults, silent off). End of input is not the end of the simulator.

Transcript: one line per frame, flushed at once.
  MS DIR HEX | SUMMARY
  MS       milliseconds since start
  DIR      ">" host to device, "<" device to host
  HEX      the bytes exactly as on the line, upper case, single blanks
  SUMMARY  requests: "0x10 identify", "0x20 restart", "0xD0 restart",
           "0x50 write-config N", "0x70 read-config", "0x80 \"sync\"",
           "0xA0 create /mnt/logo.dg1", "0xA0 append N", "0xA0 close",
           "0xB0 apply", "0xC0 open-write 590", "0xC0 open-read 590",
           "0xC0 read 256", "0xC0 write N", "0xC0 close", "0xC0 image-begin",
           "0xC0 image-block N at OFFSET", "0xC0 image-end",
           "0xNN sub=0xSS len=N" (malformed), "0xNN unknown len=N",
           "BADCHECK" (no answer);
           replies: "0xF0 ok len=N", "0xE0 refused", "0xF0 ok len=N badcheck",
           "garbage" (junk of a garbage fault).
  Lines starting with "#" are events, "# MS text": faults applied, refusal
  reasons, stray bytes, dropped partial frames, restarts, vanish and return.
)";

// Set by OnSignal and read by the main loop; a volatile sig_atomic_t is the type a signal handler
// may portably write.
volatile std::sig_atomic_t g_signalled = 0;
// Self-pipe. The handler writes one byte to index 1, so a ppoll on index 0 also wakes when the
// signal lands between the loop's flag check and the call.
int g_signalPipe[2] = {-1, -1};

// Does only async-signal-safe work. The write's result is ignored: if the non-blocking pipe is
// full, a wake-up byte is already waiting.
void OnSignal(int)
{
    g_signalled = 1;
    const char b = 1;
    [[maybe_unused]] ssize_t r = ::write(g_signalPipe[1], &b, 1);
}

struct Options
{
    DeviceOptions device;
    // Tells main whether it has to create, and later remove, a temporary state folder.
    bool stateGiven = false;
    std::string transcript;
    std::string link;
    bool exitWithParent = false;
    bool verbose = false;
    int restartMs = 2000;
    int finishMs = 0;
    // Bits per second; 0 leaves output unpaced.
    long baud = 0;
    bool paceInput = false;
    // 0 writes bytes straight to the terminal; above 0 they pass through the adapter model first.
    int adapterLatencyMs = 0;
    std::vector<Fault> faults;
};

// Every character is checked before strtoul, so it sees only digits of the chosen base, with no
// sign or blanks. "0x1F" gives 31. "0x" alone stays decimal and fails on the 'x'. The result must
// also not exceed max.
bool ParseNumber(const std::string &text, unsigned long max, unsigned long &value)
{
    std::string digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    if (digits.empty() || digits.size() > 12) {
        return false;
    }
    for (char ch : digits) {
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(ch))
                         : std::isdigit(static_cast<unsigned char>(ch)))) {
            return false;
        }
    }
    value = std::strtoul(digits.c_str(), nullptr, base);
    return value <= max;
}

// Takes an even count of hex digits, with an optional 0x prefix, up to twice kMaxReplyPayload.
// "820001" becomes the three bytes 0x82, 0x00, 0x01. Each pair goes through ParseNumber, so a
// non-hex character fails the whole text.
bool ParseHexBytes(const std::string &text, Bytes &out)
{
    std::string t = text;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t = t.substr(2);
    }
    if (t.empty() || t.size() % 2 != 0 || t.size() > 2 * kMaxReplyPayload) {
        return false;
    }
    out.clear();
    for (std::size_t i = 0; i < t.size(); i += 2) {
        unsigned long v = 0;
        if (!ParseNumber("0x" + t.substr(i, 2), 0xFF, v)) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

// An empty path would put what it names at the filesystem root (or nowhere).
bool NotEmpty(const std::string &name, const std::string &value)
{
    if (!value.empty()) {
        return true;
    }
    std::fprintf(stderr, "vxsim: %s needs a path, not an empty value\n", name.c_str());
    return false;
}

// 0 = run, 1 = help shown, 2 = usage error (message printed)
int ParseOptions(int argc, char **argv, Options &o)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        const std::size_t eq = name.find('=');
        // Only arguments that start with "--" are split at their first '=', so "-h" and separate
        // values are never split.
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // Uses the inline value if there is one; otherwise it consumes the next argument and
        // advances i, so the loop skips that argument.
        auto value = [&](std::string &v) {
            if (inlineValue) {
                v = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "vxsim: %s needs a value\n", name.c_str());
                return false;
            }
            v = args[++i];
            return true;
        };
        auto number = [&](unsigned long max, unsigned long &n) {
            std::string v;
            if (!value(v)) {
                return false;
            }
            if (!ParseNumber(v, max, n)) {
                std::fprintf(stderr, "vxsim: bad value for %s: %s\n", name.c_str(), v.c_str());
                return false;
            }
            return true;
        };
        unsigned long n = 0;
        std::string v;
        if (name == "--help" || name == "-h") {
            std::fputs(kHelp, stdout);
            return 1;
        } else if (name == "--type") {
            if (!number(0xFF, n)) {
                return 2;
            }
            // Any byte parses, but only the two family codes are accepted.
            if (n != kType82 && n != kType78) {
                std::fprintf(stderr, "vxsim: --type is 0x82 or 0x78\n");
                return 2;
            }
            o.device.type = static_cast<std::uint8_t>(n);
        } else if (name == "--sw" || name == "--hw" || name == "--status") {
            if (!number(0xFF, n)) {
                return 2;
            }
            // Binds a reference to whichever byte the option names, so the three options share one
            // parse.
            auto &field = name == "--sw"   ? o.device.sw
                          : name == "--hw" ? o.device.hw
                                           : o.device.status;
            field = static_cast<std::uint8_t>(n);
        } else if (name == "--id-bytes") {
            Bytes b;
            if (!value(v)) {
                return 2;
            }
            if (!ParseHexBytes(v, b)) {
                std::fprintf(stderr, "vxsim: --id-bytes takes hex byte pairs, e.g. 820001\n");
                return 2;
            }
            o.device.idBytes = b;
        } else if (name == "--state") {
            // An empty path is a usage error here, as it is for --transcript and --link.
            if (!value(o.device.stateDir) || !NotEmpty(name, o.device.stateDir)) {
                return 2;
            }
            o.stateGiven = true;
        } else if (name == "--transcript") {
            if (!value(o.transcript) || !NotEmpty(name, o.transcript)) {
                return 2;
            }
        } else if (name == "--link") {
            if (!value(o.link) || !NotEmpty(name, o.link)) {
                return 2;
            }
        } else if (name == "--restart-ms" || name == "--finish-ms") {
            // Both durations are capped at 3600000 ms.
            if (!number(3600000, n)) {
                return 2;
            }
            (name == "--restart-ms" ? o.restartMs : o.finishMs) = static_cast<int>(n);
        } else if (name == "--adapter-latency-ms") {
            if (!number(60000, n)) {
                return 2;
            }
            o.adapterLatencyMs = static_cast<int>(n);
        } else if (name == "--baud") {
            if (!number(100000000, n)) {
                return 2;
            }
            o.baud = static_cast<long>(n);
        } else if (name == "--fault") {
            Fault f;
            std::string error;
            if (!value(v)) {
                return 2;
            }
            if (!ParseFault(v, f, error)) {
                std::fprintf(stderr, "vxsim: %s\n", error.c_str());
                return 2;
            }
            o.faults.push_back(f);
        } else if (name == "--pace-input") {
            o.paceInput = true;
        } else if (name == "--exit-with-parent") {
            o.exitWithParent = true;
        } else if (name == "--verbose") {
            o.verbose = true;
        } else {
            // Prints args[i] rather than name, so the message shows any "=value" too.
            std::fprintf(stderr, "vxsim: unknown option %s (see --help)\n", args[i].c_str());
            return 2;
        }
    }
    return 0;
}

// Writes each line to the file when one is open, and to stderr under --verbose. Times are
// milliseconds since the start point that main passes in.
class Transcript
{
public:
    Transcript(Clock::time_point start, bool verbose) : m_start(start), m_verbose(verbose) {}
    ~Transcript()
    {
        if (m_file) {
            std::fclose(m_file);
        }
    }

    bool Open(const std::string &path)
    {
        m_file = std::fopen(path.c_str(), "w");
        return m_file != nullptr;
    }

    // Frame lines are "MS DIR HEX | SUMMARY"; Note lines start with "#", so a reader can tell
    // events from frames.
    void Frame(char dir, const Bytes &bytes, const std::string &summary)
    {
        Write(std::to_string(Now()) + " " + dir + " " + Hex(bytes) + " | " + summary + "\n");
    }

    void Note(const std::string &text) { Write("# " + std::to_string(Now()) + " " + text + "\n"); }

private:
    long long Now() const { return std::chrono::duration_cast<Ms>(Clock::now() - m_start).count(); }

    // Flushed after every line, so a reader following the file sees each frame as soon as it is
    // logged.
    void Write(const std::string &line)
    {
        if (m_file) {
            std::fputs(line.c_str(), m_file);
            std::fflush(m_file);
        }
        if (m_verbose) {
            std::fputs(line.c_str(), stderr);
        }
    }

    Clock::time_point m_start;
    bool m_verbose;
    std::FILE *m_file = nullptr;
};

class Pty
{
public:
    ~Pty() { Close(); }

    bool Open(std::string &error)
    {
        Close();
        // O_NOCTTY keeps the terminal from becoming this process's controlling terminal; O_CLOEXEC
        // keeps the descriptor out of child processes.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0) {
            error = std::string("posix_openpt: ") + std::strerror(errno);
            return false;
        }
        char name[256];
        // grantpt and unlockpt must succeed before the slave can be opened by its path, which
        // ptsname_r provides.
        if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
            ::ptsname_r(m_master, name, sizeof name) != 0) {
            error = std::string("pseudo-terminal set-up: ") + std::strerror(errno);
            Close();
            return false;
        }
        // Our own slave descriptor keeps the terminal alive between clients
        // (no EIO on the master when a client closes) and lets us put it in
        // raw mode before anyone opens it.
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slave < 0) {
            error = std::string("open ") + name + ": " + std::strerror(errno);
            Close();
            return false;
        }
        termios tio{};
        // Raw mode makes the line discipline pass every byte unchanged, with no echo, line
        // buffering or character translation. If tcgetattr fails, the terminal keeps its default
        // settings.
        if (::tcgetattr(m_slave, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::cfsetispeed(&tio, B115200);
            ::cfsetospeed(&tio, B115200);
            ::tcsetattr(m_slave, TCSANOW, &tio);
        }
        // The master is non-blocking, so reads and writes in the poll loop return EAGAIN instead
        // of stalling it.
        const int flags = ::fcntl(m_master, F_GETFL);
        ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
        m_path = name;
        return true;
    }

    // Resets both descriptors to -1 and clears the path, so calling Close again does nothing.
    void Close()
    {
        if (m_slave >= 0) {
            ::close(m_slave);
        }
        if (m_master >= 0) {
            ::close(m_master);
        }
        m_slave = m_master = -1;
        m_path.clear();
    }

    bool IsOpen() const { return m_master >= 0; }
    int Master() const { return m_master; }
    const std::string &Path() const { return m_path; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// Owns the device model, fault set, transcript and terminal, and runs a single-threaded ppoll
// loop. Bytes read from the terminal pass through the frame parser to OnFrame, which answers at
// once, keeps a late reply in m_pending, or queues the request. Replies collect in m_out, which
// WriteOut drains with optional pacing and adapter batching. Every timer is a deadline: a late
// reply, the restart silence, the return after a vanish and the adapter flush. PollTimeout wakes
// for the nearest one, and RunTimers handles each that is due.
class Simulator
{
public:
    // m_device and m_log are built from m_opt, which is declared before them, so it is initialised
    // first.
    Simulator(Options options, Clock::time_point start)
        : m_opt(std::move(options)), m_device(m_opt.device), m_log(start, m_opt.verbose)
    {
        for (const Fault &f : m_opt.faults) {
            m_faults.Add(f);
        }
        m_device.SetImageFinishDelay(m_opt.finishMs);
    }

    // A bad transcript path fails before anything is created, and state files are seeded before
    // the terminal exists. The path is printed only once the link, if one was asked for, points to
    // it.
    bool Start(std::string &error)
    {
        if (!m_opt.transcript.empty() && !m_log.Open(m_opt.transcript)) {
            error = "cannot write transcript " + m_opt.transcript;
            return false;
        }
        if (!m_device.Seed(error)) {
            return false;
        }
        if (!m_pty.Open(error)) {
            return false;
        }
        // Logged before the path is announced, so whoever reads the path
        // finds the line already there.
        m_log.Note("start type=0x" + HexOf(m_opt.device.type) +
                   " sw=" + std::to_string(m_opt.device.sw) + " terminal " + m_pty.Path() +
                   " state " + m_opt.device.stateDir);
        // Whoever asked for the link reaches us only through it: without it,
        // announcing the terminal would only hide the failure.
        if (!UpdateLink(error)) {
            m_linkFailed = true;
            return false;
        }
        Announce();
        return true;
    }

    // The --link could not be made: a usage error, not a fault of ours.
    bool LinkFailed() const { return m_linkFailed; }

    // Each turn builds the poll set: the signal pipe, standard input while it is open, and the
    // terminal master while it is open. It then sleeps until a descriptor is ready or the nearest
    // deadline passes, handles input, fires due timers and writes what it may.
    void Run()
    {
        while (!g_signalled) {
            pollfd fds[3];
            nfds_t n = 0;
            fds[n++] = {g_signalPipe[0], POLLIN, 0};
            // An index is -1 when its descriptor is not in this turn's set, so its revents are
            // never read.
            const int stdinIndex = m_stdinOpen ? static_cast<int>(n) : -1;
            if (m_stdinOpen) {
                fds[n++] = {STDIN_FILENO, POLLIN, 0};
            }
            // One reading of the clock decides both whether we wait for the
            // terminal to take bytes and whether we wait for the pacing
            // timer, so output can never be left with neither.
            const auto now = Clock::now();
            const bool paceWait = OutPending() && !CanWriteAt(now);
            const int masterIndex = m_pty.IsOpen() ? static_cast<int>(n) : -1;
            if (m_pty.IsOpen()) {
                short ev = POLLIN;
                // With the adapter model, the master is watched for writing only while the adapter
                // has bytes it has handed on. Otherwise it is watched while output is pending and
                // pacing allows a byte now.
                if (Adapter() ? m_adapterReleased > 0 : OutPending() && !paceWait) {
                    ev |= POLLOUT;
                }
                fds[n++] = {m_pty.Master(), ev, 0};
            }
            const std::optional<timespec> timeout = PollTimeout(now, paceWait);
            // ppoll takes a nanosecond timespec; a null timeout waits with no deadline when
            // nothing is timed.
            const int r = ::ppoll(fds, n, timeout ? &*timeout : nullptr, nullptr);
            // EINTR is expected when a signal arrives during the wait; the flag is checked just
            // below.
            if (r < 0 && errno != EINTR) {
                std::perror("vxsim: poll");
                return;
            }
            if (g_signalled) {
                break;
            }
            if (r > 0 && stdinIndex >= 0 &&
                (fds[stdinIndex].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
                ReadControl();
            }
            // IsOpen is checked again because a "vanish" control read this turn may already have
            // closed the master.
            if (r > 0 && masterIndex >= 0 && m_pty.IsOpen() &&
                (fds[masterIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
                ReadLine();
            }
            // Timers run before WriteOut, so a reply that falls due now is queued and written in
            // the same turn.
            RunTimers();
            WriteOut();
        }
        m_log.Note("stop");
    }

    // Closes the terminal and removes the link path, so no client is left pointing at it.
    void Shutdown()
    {
        m_pty.Close();
        RemoveLink();
    }

private:
    // A reply with the time it may go. The junk bytes go out before the frame. restart makes Emit
    // restart the device after queuing the reply.
    struct PendingReply
    {
        Clock::time_point at;
        Bytes junk;
        Bytes frame;
        std::string summary;
        bool restart = false;
    };
    // A request held while a reply is pending. It keeps its frame number for frame= faults and its
    // paced arrival time.
    struct Queued
    {
        unsigned long number;
        Frame frame;
        Clock::time_point received;
    };

    // Input pacing needs a baud rate; --pace-input alone changes nothing.
    bool PaceInput() const { return m_opt.paceInput && m_opt.baud > 0; }
    bool Adapter() const { return m_opt.adapterLatencyMs > 0; }

    // Two upper-case hex digits of the low byte; 130 gives "82".
    static std::string HexOf(unsigned v)
    {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
        return buf;
    }

    // ---- line ------------------------------------------------------------

    void ReadLine()
    {
        // One read takes up to 64 KiB. The master is non-blocking, so EAGAIN only means nothing is
        // left to read.
        std::uint8_t buf[65536];
        const ssize_t got = ::read(m_pty.Master(), buf, sizeof buf);
        if (got < 0) {
            if (errno != EAGAIN && errno != EINTR) {
                // Cannot happen while we hold the slave open; back off rather
                // than spin if it does.
                m_log.Note(std::string("read error: ") + std::strerror(errno));
                ::usleep(10000);
            }
            return;
        }
        const auto arrived = Clock::now();
        // Stops mid-buffer if a frame made the terminal vanish; the rest of the buffer belonged to
        // the old terminal.
        for (ssize_t i = 0; i < got && m_pty.IsOpen(); ++i) {
            if (PaceInput()) {
                // A byte is in once the line had time for it after the one before.
                m_inPaceDone = std::max(m_inPaceDone, arrived) + ByteTime();
            }
            // Feed returns true once a frame is complete. Stray and dropped bytes are logged
            // first, so the transcript keeps their order of arrival.
            if (m_parser.Feed(buf[i])) {
                LogStray();
                OnFrame(m_parser.TakeFrame());
            }
        }
        // Logs stray or dropped bytes that came after the last complete frame of this read.
        LogStray();
    }

    void LogStray()
    {
        const Bytes dropped = m_parser.TakeDropped();
        if (!dropped.empty()) {
            m_log.Note("partial frame dropped: " + Hex(dropped, 64));
        }
        const Bytes stray = m_parser.TakeStray();
        if (!stray.empty()) {
            m_log.Note("stray bytes: " + Hex(stray, 64));
        }
    }

    // The number counts every complete frame, bad check included, before any other filtering;
    // frame=N faults match against it.
    void OnFrame(Frame frame)
    {
        const unsigned long number = ++m_frameCount;
        m_log.Frame('>', frame.raw, frame.checkOk ? m_device.Describe(frame) : "BADCHECK");
        // A frame with a bad check is logged as BADCHECK and gets no answer.
        if (!frame.checkOk) {
            return;
        }
        // Requests during the restart silence are dropped, not queued.
        if (Clock::now() < m_silentUntil) {
            m_log.Note("no answer: restarting");
            return;
        }
        if (m_pending) {
            // Busy with a late answer: requests wait their turn, as on a
            // device that handles one at a time.
            if (m_queue.size() >= 1024) {
                m_log.Note("no answer: too many requests waiting");
                return;
            }
            // m_inPaceDone at this point is when this request's last byte counts as received; it
            // is carried along so the answer can wait for it.
            m_queue.push_back({number, std::move(frame), m_inPaceDone});
            return;
        }
        Execute(number, frame, m_inPaceDone);
    }

    void Execute(unsigned long number, const Frame &frame, Clock::time_point received)
    {
        // While silent is on, requests are dropped before any fault is matched.
        if (m_silent) {
            m_log.Note("no answer: silent on");
            return;
        }
        const std::optional<Fault> fault = m_faults.Match(number, frame);
        if (fault) {
            m_log.Note("fault " + fault->text + " on frame " + std::to_string(number));
            // Silent, vanish and refuse faults take the place of the device's handling, so the
            // command is never carried out. Badcheck, garbage and delay let the device handle it
            // and change only the reply.
            if (fault->kind == FaultKind::Silent) {
                return;
            }
            if (fault->kind == FaultKind::Vanish) {
                Vanish(fault->ms);
                return;
            }
            if (fault->kind == FaultKind::Refuse) {
                // The refusal is emitted at once, without the arrival-time check further down.
                Emit({Clock::now(), {}, EncodeFrame(kReplyRefused, {}), "0xE0 refused", false});
                return;
            }
        }
        const Outcome out = m_device.Handle(frame);
        if (!out.note.empty()) {
            m_log.Note((out.refused ? "refused: " : "note: ") + out.note);
        }
        // The same bad flag goes into EncodeFrame for a refusal and for an ok reply, so a badcheck
        // fault spoils either kind of answer.
        const bool bad = fault && fault->kind == FaultKind::BadCheck;
        PendingReply reply;
        if (out.refused) {
            reply.frame = EncodeFrame(kReplyRefused, {}, bad ? 0xFF : 0);
            reply.summary = "0xE0 refused";
        } else {
            reply.frame = EncodeFrame(kReplyOk, out.payload, bad ? 0xFF : 0);
            reply.summary = "0xF0 ok len=" + std::to_string(out.payload.size());
        }
        if (bad) {
            reply.summary += " badcheck";
        }
        if (fault && fault->kind == FaultKind::Garbage) {
            reply.junk = GarbageBytes();
        }
        reply.restart = out.restart;
        // The device's own reply delay and a delay fault add up. A 300 ms fault on an answer the
        // device gives at once sends it 300 ms late.
        const int delay =
            out.replyDelayMs + (fault && fault->kind == FaultKind::Delay ? fault->ms : 0);
        reply.at = Clock::now() + Ms(delay);
        // The answer cannot leave before the request has finished arriving.
        const bool early = PaceInput() && received > reply.at;
        if (early) {
            reply.at = received;
        }
        // Only a reply that must wait goes into m_pending; while it is there, later requests go to
        // the queue.
        if (delay > 0 || early) {
            m_pending = std::move(reply);
        } else {
            Emit(reply);
        }
    }

    // Junk and frame get separate transcript lines but go out back to back.
    void Emit(const PendingReply &reply)
    {
        if (!reply.junk.empty()) {
            m_log.Frame('<', reply.junk, "garbage");
            QueueOut(reply.junk);
        }
        m_log.Frame('<', reply.frame, reply.summary);
        QueueOut(reply.frame);
        // The restart begins after the reply is queued, so the host gets the answer before the
        // silence. Requests for the next restartMs milliseconds are then dropped.
        if (reply.restart) {
            m_device.Restart();
            m_silentUntil = Clock::now() + Ms(m_opt.restartMs);
            m_restarting = true;
            m_log.Note("restarting, silent for " + std::to_string(m_opt.restartMs) + " ms");
        }
    }

    // Runs queued requests in order of arrival until one leaves a reply pending again or the
    // terminal closes. Requests that fall in a restart silence are dropped.
    void RunQueue()
    {
        while (!m_pending && !m_queue.empty() && m_pty.IsOpen()) {
            Queued q = std::move(m_queue.front());
            m_queue.pop_front();
            if (Clock::now() < m_silentUntil) {
                m_log.Note("no answer: restarting");
                continue;
            }
            Execute(q.number, q.frame, q.received);
        }
    }

    // ---- output ----------------------------------------------------------

    bool OutPending() const { return m_outPos < m_out.size(); }

    void QueueOut(const Bytes &bytes)
    {
        // Output for a closed terminal, such as during a vanish, is dropped.
        if (!m_pty.IsOpen()) {
            return;
        }
        // A client that never reads cannot make us grow without bound.
        if (m_out.size() - m_outPos + m_adapter.size() + bytes.size() > (8u << 20)) {
            m_log.Note("output dropped: the host is not reading");
            return;
        }
        // Once m_out has drained, it starts again at index 0 and the pace clock restarts at now,
        // so an idle line does not bank time for a later burst.
        if (!OutPending()) {
            m_out.clear();
            m_outPos = 0;
            m_paceNext = Clock::now();
        }
        m_out.insert(m_out.end(), bytes.begin(), bytes.end());
    }

    // Ten bits per byte. At 115200 baud that is 10 * 1000000000 / 115200 = 86805 ns. max(1, baud)
    // keeps the division defined when unpaced.
    Clock::duration ByteTime() const
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
            static_cast<long long>(10) * 1000000000LL / std::max(1L, m_opt.baud)));
    }

    // Unpaced output can always be written; paced output waits for the next byte's slot.
    bool CanWriteAt(Clock::time_point now) const { return m_opt.baud <= 0 || now >= m_paceNext; }

    void WriteOut()
    {
        const auto now = Clock::now();
        if (Adapter() && m_pty.IsOpen()) {
            // Last turn's bytes first: what the adapter holds is older.
            AdapterToHost();
        }
        if (!m_pty.IsOpen() || !OutPending() || !CanWriteAt(now)) {
            return;
        }
        std::size_t allowed = m_out.size() - m_outPos;
        if (m_opt.baud > 0) {
            const auto bt = ByteTime();
            // Bytes whose slot has come. At 115200 baud, 1 ms after m_paceNext gives 1000000 /
            // 86805 = 11, plus 1 for the byte due at m_paceNext itself, so 12.
            const auto due = static_cast<std::size_t>((now - m_paceNext) / bt) + 1;
            allowed = std::min(allowed, due);
        }
        ssize_t w = 0;
        if (Adapter()) {
            // The line always delivers to the adapter; the last of these
            // bytes came off it when it was due.
            const auto lastByte =
                m_opt.baud > 0 ? m_paceNext + ByteTime() * static_cast<long>(allowed - 1) : now;
            AdapterTake(m_out.data() + m_outPos, allowed, lastByte);
            // The adapter takes everything allowed, so w is the whole amount and the pace clock
            // moves by all of it.
            w = static_cast<ssize_t>(allowed);
        } else {
            // A direct write may take fewer bytes or fail with EAGAIN. When w <= 0, m_outPos and
            // the pace clock stay as they were.
            w = ::write(m_pty.Master(), m_out.data() + m_outPos, allowed);
        }
        if (w > 0) {
            m_outPos += static_cast<std::size_t>(w);
            if (m_opt.baud > 0) {
                // m_paceNext moves by the bytes sent, not by the time that passed, so the average
                // rate stays at the baud rate even when the loop wakes late.
                m_paceNext += ByteTime() * w;
            }
        }
        if (!OutPending()) {
            m_out.clear();
            m_outPos = 0;
        }
        if (Adapter()) {
            // A second hand-off passes on packets that the bytes just taken have completed.
            AdapterToHost();
        }
    }

    // ---- the USB adapter (--adapter-latency-ms) ------------------------------

    // Bytes off the line wait in the adapter. Each full packet is handed on
    // at once; what is left goes once the line has been idle for the latency
    // timer after its last byte.
    void AdapterTake(const std::uint8_t *bytes, std::size_t n, Clock::time_point lastByte)
    {
        m_adapter.insert(m_adapter.end(), bytes, bytes + n);
        // Only whole 62-byte packets are released. 150 bytes with none released gives 124 released
        // and 26 still waiting.
        while (m_adapter.size() - m_adapterReleased >= kAdapterPacket) {
            m_adapterReleased += kAdapterPacket;
        }
        // Each arrival restarts the latency timer from this batch's last byte; the timer runs only
        // while unreleased bytes remain.
        m_adapterFlushAt.reset();
        if (m_adapter.size() > m_adapterReleased) {
            m_adapterFlushAt = lastByte + Ms(m_opt.adapterLatencyMs);
        }
    }

    // What the adapter has handed on goes to the terminal, as far as the
    // host takes it.
    void AdapterToHost()
    {
        if (m_adapterReleased == 0) {
            return;
        }
        // Released bytes always sit at the front of m_adapter. A short write leaves the rest
        // released for a later turn.
        const ssize_t w = ::write(m_pty.Master(), m_adapter.data(), m_adapterReleased);
        if (w > 0) {
            m_adapter.erase(m_adapter.begin(), m_adapter.begin() + w);
            m_adapterReleased -= static_cast<std::size_t>(w);
        }
    }

    // ---- timers ----------------------------------------------------------

    // To the nanosecond: a wait rounded up to whole milliseconds would make
    // every paced reply up to a millisecond later than the line allows.
    std::optional<timespec> PollTimeout(Clock::time_point now, bool paceWait) const
    {
        std::optional<Clock::time_point> next;
        auto consider = [&](Clock::time_point t) {
            if (!next || t < *next) {
                next = t;
            }
        };
        if (m_pending) {
            consider(m_pending->at);
        }
        if (m_returnAt) {
            consider(*m_returnAt);
        }
        if (m_restarting) {
            consider(m_silentUntil);
        }
        if (m_adapterFlushAt) {
            consider(*m_adapterFlushAt);
        }
        // With the adapter, due bytes are moved by WriteOut rather than waited for through
        // POLLOUT, so the loop must wake at once.
        if (Adapter() && OutPending() && !paceWait) {
            consider(now); // bytes due off the line: into the adapter now
        }
        if (paceWait) {
            // Wakes once about a millisecond's worth of bytes is due, not for
            // every byte: each burst still leaves exactly when its last byte
            // would, so a reply ends when the line would end it.
            const std::size_t burst =
                std::min<std::size_t>(m_out.size() - m_outPos,
                                      static_cast<std::size_t>(std::max(1L, m_opt.baud / 10000)));
            consider(m_paceNext + ByteTime() * static_cast<long>(burst - 1));
        }
        if (!next) {
            return std::nullopt;
        }
        // A past deadline gives 0, so ppoll returns at once; no wait is longer than 60 s.
        const long long left = std::clamp<long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(*next - now).count(), 0,
            60'000'000'000LL);
        return timespec{static_cast<time_t>(left / 1'000'000'000LL),
                        static_cast<long>(left % 1'000'000'000LL)};
    }

    void RunTimers()
    {
        const auto now = Clock::now();
        if (m_adapterFlushAt && now >= *m_adapterFlushAt) {
            m_adapterFlushAt.reset();
            // The latency timer ran out, so every held byte is handed on, including a partial
            // packet.
            m_adapterReleased = m_adapter.size();
        }
        // Ends the restart period and logs the version the device reports after it.
        if (m_restarting && now >= m_silentUntil) {
            m_restarting = false;
            m_log.Note("restarted, software version " + std::to_string(m_device.SoftwareVersion()));
        }
        // The reply is taken out of m_pending before Emit, so RunQueue finds nothing pending and
        // can run queued requests.
        if (m_pending && now >= m_pending->at) {
            const PendingReply reply = std::move(*m_pending);
            m_pending.reset();
            Emit(reply);
            RunQueue();
        }
        if (m_returnAt && now >= *m_returnAt) {
            m_returnAt.reset();
            std::string error;
            if (!m_pty.Open(error)) {
                m_log.Note("cannot come back: " + error);
                std::fprintf(stderr, "vxsim: %s\n", error.c_str());
                // Reopening failed; it is tried again one second later, and the terminal stays
                // closed meanwhile.
                m_returnAt = now + Ms(1000);
                return;
            }
            m_log.Note("return " + m_pty.Path());
            if (!UpdateLink(error)) {
                m_log.Note(error);
                std::fprintf(stderr, "vxsim: %s\n", error.c_str());
            }
            // The new path is announced even if the link could not be updated; that failure is
            // reported on stderr.
            Announce();
        }
    }

    // ---- vanish, link, stdout ---------------------------------------------

    void Vanish(int ms)
    {
        // Drops everything tied to the old terminal: partial input, unsent and adapter-held
        // output, the pending reply and queued requests. The faults and any restart silence
        // remain.
        m_log.Note("vanish for " + std::to_string(ms) + " ms");
        m_pty.Close();
        RemoveLink();
        m_parser.Reset();
        m_out.clear();
        m_outPos = 0;
        m_adapter.clear();
        m_adapterReleased = 0;
        m_adapterFlushAt.reset();
        m_pending.reset();
        m_queue.clear();
        // RunTimers opens a new terminal once this time passes, and its path may differ from the
        // old one.
        m_returnAt = Clock::now() + Ms(ms);
    }

    // Each path goes on its own line of stdout, flushed at once, for a reader that waits for the
    // line.
    void Announce()
    {
        std::printf("%s\n", m_pty.Path().c_str());
        std::fflush(stdout);
    }

    bool UpdateLink(std::string &error)
    {
        if (m_opt.link.empty()) {
            return true;
        }
        // Build the new link beside the old one and rename it over: a client
        // never sees the path missing or half made.
        const std::string tmp = m_opt.link + ".vxsim-" + std::to_string(::getpid());
        ::unlink(tmp.c_str());
        // The temporary name carries this process's id, so two simulators linking at the same path
        // use different temporary names. rename then replaces any existing link in one step.
        if (::symlink(m_pty.Path().c_str(), tmp.c_str()) != 0 ||
            ::rename(tmp.c_str(), m_opt.link.c_str()) != 0) {
            error = "cannot link " + m_opt.link + ": " + std::strerror(errno);
            ::unlink(tmp.c_str());
            return false;
        }
        return true;
    }

    void RemoveLink()
    {
        if (!m_opt.link.empty()) {
            ::unlink(m_opt.link.c_str());
        }
    }

    // ---- control on standard input ------------------------------------------

    void ReadControl()
    {
        char buf[4096];
        const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
        // End of input or a hard error stops the polling of standard input; EAGAIN and EINTR are
        // simply tried again on a later turn.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            m_stdinOpen = false; // keep serving; only a signal ends us
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            // A line longer than 4096 characters is discarded whole: the overflow flag skips it
            // when its newline arrives.
            if (buf[i] == '\n') {
                if (!m_controlOverflow) {
                    Control(m_control);
                }
                m_control.clear();
                m_controlOverflow = false;
            } else if (m_control.size() < 4096) {
                m_control.push_back(buf[i]);
            } else {
                m_controlOverflow = true;
            }
        }
    }

    void Control(std::string line)
    {
        // Trailing blanks, including a CR, are stripped and leading blanks or tabs skipped; blank
        // lines and "#" lines are ignored.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
            line.pop_back();
        }
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') {
            return;
        }
        line = line.substr(first);
        const std::size_t sp = line.find(' ');
        const std::string verb = line.substr(0, sp);
        // arg starts at the first blank-free character after the verb, so "vanish  500" gives the
        // verb "vanish" and the arg "500".
        const std::string arg =
            sp == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', sp));
        unsigned long n = 0;
        std::string error;
        // A known verb with an argument that does not parse falls through to "not understood",
        // unless its first word contains '@'.
        if (verb == "status" && ParseNumber(arg, 0xFF, n)) {
            m_device.SetStatus(static_cast<std::uint8_t>(n));
        } else if (verb == "vanish" && ParseNumber(arg, 3600000, n)) {
            m_log.Note("control: " + line);
            Vanish(static_cast<int>(n));
            // vanish logs its control line itself before acting, so that note comes before the
            // vanish note.
            return;
        } else if (verb == "silent" && (arg == "on" || arg == "off")) {
            m_silent = arg == "on";
        } else if (verb == "clear" && arg.empty()) {
            m_faults.Clear();
            m_silent = false;
        } else if (verb.find('@') != std::string::npos) {
            Fault f;
            if (!ParseFault(line, f, error)) {
                ControlError(error);
                return;
            }
            m_faults.Add(f);
        } else {
            ControlError("not understood: " + line);
            return;
        }
        // A control that succeeds is logged after it takes effect.
        m_log.Note("control: " + line);
    }

    void ControlError(const std::string &error)
    {
        m_log.Note("control error: " + error);
        std::fprintf(stderr, "vxsim: %s\n", error.c_str());
    }

    Options m_opt;
    bool m_linkFailed = false;
    Device m_device;
    Transcript m_log;
    Pty m_pty;
    FrameParser m_parser;
    FaultSet m_faults;
    unsigned long m_frameCount = 0;
    bool m_silent = false;
    // Cleared when standard input ends; the loop then stops polling it.
    bool m_stdinOpen = true;
    std::string m_control;
    bool m_controlOverflow = false;

    // Requests that arrive before this time are dropped; it is set by a restart reply.
    Clock::time_point m_silentUntil{};
    // True only while the restart silence lasts, so PollTimeout wakes at its end and RunTimers
    // logs it.
    bool m_restarting = false;
    std::optional<PendingReply> m_pending;
    std::deque<Queued> m_queue;
    std::optional<Clock::time_point> m_returnAt;

    Bytes m_out;
    std::size_t m_outPos = 0;
    // A full-speed USB packet: 64 bytes, 2 of them the adapter's status.
    static constexpr std::size_t kAdapterPacket = 62;
    Bytes m_adapter;                   // in the adapter, oldest first
    std::size_t m_adapterReleased = 0; // of those, handed on to the host
    // When the held partial packet is handed on; empty while no unreleased byte is held.
    std::optional<Clock::time_point> m_adapterFlushAt;
    // The time the next output byte may leave when paced.
    Clock::time_point m_paceNext{};
    // When the last byte read so far counts as received under --pace-input.
    Clock::time_point m_inPaceDone{};
};

} // namespace

int main(int argc, char **argv)
{
    const auto start = Clock::now();
    // Read first, so --exit-with-parent can tell whether the parent ended before prctl took
    // effect.
    const pid_t parent = ::getppid();
    // Started with a standard descriptor closed, the terminal or the signal
    // pipe would take its number and be mistaken for it.
    for (int fd = 0; fd <= 2; ++fd) {
        // Each closed standard descriptor is reopened on /dev/null. open returns the lowest free
        // number, so any other result means the slot was not filled.
        if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) {
            return 1;
        }
    }
    Options opt;
    const int parsed = ParseOptions(argc, argv, opt);
    if (parsed != 0) {
        // --help exits with 0 and a usage error with 2.
        return parsed == 1 ? 0 : 2;
    }

    // Made before the handlers are installed, because OnSignal writes to it.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("vxsim: pipe");
        return 1;
    }
    struct sigaction sa
    {
    };
    // SIGHUP is handled the same way as SIGTERM and SIGINT: the loop ends and the simulator shuts
    // down as usual.
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    // A write to a closed pipe then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Started in the background of a shell, reading the control input must
    // not stop us; the read fails instead and the control input is dropped.
    std::signal(SIGTTIN, SIG_IGN);
#ifdef __linux__
    if (opt.exitWithParent) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended before prctl, the death signal will never come, so the simulator
        // leaves at once.
        if (::getppid() != parent) {
            return 0; // the parent was already gone
        }
    }
#else
    (void)parent;
#endif

    std::string tempState;
    if (!opt.stateGiven) {
        // mkdtemp replaces the six X characters in the buffer itself.
        char dir[] = "/tmp/vxsim-XXXXXX";
        if (!::mkdtemp(dir)) {
            std::perror("vxsim: mkdtemp");
            return 1;
        }
        tempState = dir;
        opt.device.stateDir = tempState;
    }

    int rc = 0;
    {
        // The simulator lives in its own block, so its destructor closes the terminal and the
        // transcript before the temporary state folder is removed.
        Simulator sim(std::move(opt), start);
        std::string error;
        if (!sim.Start(error)) {
            std::fprintf(stderr, "vxsim: %s\n", error.c_str());
            // A link that cannot be made exits with 2, like a usage error; other start failures
            // exit with 1.
            rc = sim.LinkFailed() ? 2 : 1;
        } else {
            sim.Run();
        }
        // Runs after a failed start too, closing any terminal opened and unlinking the link path.
        sim.Shutdown();
    }
    if (!tempState.empty()) {
        std::error_code ec;
        // The error_code overload ignores a failed removal instead of throwing.
        std::filesystem::remove_all(tempState, ec);
    }
    return rc;
}
