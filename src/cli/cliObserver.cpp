// Terminal progress bar and log lines for the headless batch.
#include "cliObserver.h"

#include <chrono>
#include <sys/ioctl.h>
#include <unistd.h>

namespace plenvora {
namespace {

// Shows a running batch on a terminal stream as one bar line that is rewritten in place, with log
// lines scrolling above it. The gauge and light callbacks feed the progress object, and Draw takes
// a snapshot of it, has BarText format it and replaces the line. Line and Finish use barShown to
// know whether a bar has to be erased first, so other output to the same stream should go through
// Line. When the stream is no terminal, or in quiet mode, no bar is drawn.
long long NowMilliseconds()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is changed, so the drawing interval
    // stays right.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* StageName(TStage stage)
{
    switch (stage) {
    case TStage::Quality: return "quality";
    case TStage::Reference: return "reference";
    case TStage::Optimise: return "alignment";
    case TStage::Stack: return "stacking";
    }
    return "";
}

// M:SS, or H:MM:SS from an hour on.
std::string Duration(double seconds)
{
    const long long whole = static_cast<long long>(seconds);
    char text[32];
    // Fractions of a second are dropped: 3725.9 gives 1:02:05 and 65.0 gives 1:05.
    if (whole >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

int TerminalColumns(std::FILE* stream)
{
    winsize size{};
    // The call fails when the stream is no terminal, and a terminal may report 0 columns; both
    // fall back to 80.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

TCliObserver::TCliObserver(std::FILE* s, bool q, std::string x, std::string y, char separator)
    : stream(s), quiet(q), terminal(::isatty(::fileno(s)) != 0), driftX(std::move(x)), driftY(std::move(y)),
      decimalSeparator(separator)
{
}

void TCliObserver::SetLight(TStage stage, TLight colour)
{
    progress.Light(stage, colour);
    // Yellow is the one colour that redraws at once; other changes show with the next drawing.
    if (colour == TLight::Yellow) Draw();
}

void TCliObserver::SetBatchGauge(int, int max, int position)
{
    progress.BatchGauge(max, position);
    Draw();
}

void TCliObserver::SetFrameGauge(int, int max, int position)
{
    progress.FrameGauge(max, position);
    // Frames can arrive far faster than anyone can read, so drawing waits until 100 ms after the
    // last one. The gauge itself is updated on every call, so a skipped drawing loses no progress.
    if (NowMilliseconds() - lastDraw >= 100) Draw();
}

void TCliObserver::SetOptionControlsEnabled(bool enabled)
{
    // Disabling the controls is taken as the start of a batch, so SetRecordingSizes must be called
    // before it.
    if (!enabled) progress.Start(recordingSizes);
}

void TCliObserver::SetStatus(const std::string&) {}

void TCliObserver::AddLogLine(const std::string& line)
{
    if (!quiet) Line(line);
}

void TCliObserver::ShowMessage(const std::string& text)
{
    // Unlike AddLogLine this ignores quiet, so messages still appear with --quiet.
    Line(text);
}

std::pair<std::string, std::string> TCliObserver::ReadDriftTexts()
{
    // The command line writes numbers with "."; the batch reads them with its own separator.
    auto local = [&](std::string text) {
        // With "," as the batch's separator, "1.5" becomes "1,5".
        for (char& c : text) {
            if (c == '.') c = decimalSeparator;
        }
        return text;
    };
    return {local(driftX), local(driftY)};
}

bool TCliObserver::CancelRequested() const
{
    // The flag is atomic, so RequestCancel may be called from another thread while the batch polls
    // here.
    return cancel;
}

void TCliObserver::Line(const std::string& text)
{
    // Returns to the first column and clears the line, or the text would be written into the bar.
    if (barShown) std::fputs("\r\033[K", stream);
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    barShown = false;
    Draw();
}

std::string TCliObserver::BarText(const TProgressSnapshot& p, int columns)
{
    constexpr int width = 12;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(p.fraction * 100.0));  // 100 only when done
    // A fraction of 0.5 gives six "#", and the resize fills the other six places with dots.
    std::string bar(static_cast<std::size_t>(p.fraction * width), '#');
    bar.resize(width, '.');
    // Before the first recording has begun its number may be 0; the bar then shows 1.
    std::string text = std::string(percent) + " [" + bar + "] " + std::to_string(std::max(p.recording, 1)) + "/" +
                       std::to_string(p.recordings);
    if (p.stage) {
        text.append(" ").append(StageName(*p.stage));
        if (p.stageTotal > 0) text.append(" ").append(std::to_string(p.stageDone)).append("/").append(std::to_string(p.stageTotal));
    }
    if (p.framesPerSecond > 0.0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, p.framesPerSecond < 10.0 ? "%.1f" : "%.0f", p.framesPerSecond);
        text.append(" ").append(rate).append(" fps");
    }
    text.append(" ").append(Duration(p.elapsed)).append(" elapsed");
    // The first second's figures are mostly start-up.
    if (p.remaining && p.elapsed >= 1.0) text.append(", ").append(Duration(*p.remaining)).append(" left");
    // Stops one column short of the edge, 79 characters on 80 columns. A bar that wrapped could
    // not be erased, since the erase sequence clears a single line.
    if (columns > 1 && static_cast<int>(text.size()) >= columns) text.resize(static_cast<std::size_t>(columns - 1));
    return text;
}

void TCliObserver::Draw()
{
    if (!terminal || quiet) return;
    lastDraw = NowMilliseconds();
    const TProgressSnapshot snapshot = progress.Snapshot();
    // Before a batch has started there are no recordings and nothing to show.
    if (snapshot.recordings <= 0) return;
    std::fprintf(stream, "\r\033[K%s", BarText(snapshot, TerminalColumns(stream)).c_str());
    std::fflush(stream);
    barShown = true;
}

void TCliObserver::Finish(bool completed)
{
    // The state is settled first, then the bar is erased, not left standing, so the next output
    // starts on an empty line.
    progress.Finish(completed);
    if (barShown) std::fputs("\r\033[K", stream);
    barShown = false;
    std::fflush(stream);
}

}  // namespace plenvora
