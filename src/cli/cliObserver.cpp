// Terminal progress bar and log lines for the headless batch.
#include "cliObserver.h"

#include <chrono>
#include <unistd.h>

namespace plenvora {
namespace {

long long NowMilliseconds()
{
    using namespace std::chrono;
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

}  // namespace

TCliObserver::TCliObserver(std::FILE* s, bool q, std::string x, std::string y, char separator)
    : stream(s), quiet(q), terminal(::isatty(::fileno(s)) != 0), driftX(std::move(x)), driftY(std::move(y)),
      decimalSeparator(separator)
{
}

void TCliObserver::SetLight(TStage stage, TLight colour)
{
    if (colour == TLight::Yellow) {
        stageName = StageName(stage);
        Draw();
    }
}

void TCliObserver::SetBatchGauge(int, int max, int position)
{
    batchMax = max;
    batchPosition = position;
}

void TCliObserver::SetFrameGauge(int, int max, int position)
{
    frameMax = max;
    framePosition = position;
    if (terminal && !quiet && NowMilliseconds() - lastDraw >= 100) Draw();
}

void TCliObserver::SetStatus(const std::string&) {}

void TCliObserver::AddLogLine(const std::string& line)
{
    if (!quiet) Line(line);
}

void TCliObserver::ShowMessage(const std::string& text)
{
    Line(text);
}

std::pair<std::string, std::string> TCliObserver::ReadDriftTexts()
{
    // The command line writes numbers with "."; the batch reads them with its own separator.
    auto local = [&](std::string text) {
        for (char& c : text) {
            if (c == '.') c = decimalSeparator;
        }
        return text;
    };
    return {local(driftX), local(driftY)};
}

bool TCliObserver::CancelRequested() const
{
    return cancel;
}

void TCliObserver::Line(const std::string& text)
{
    if (barShown) std::fputs("\r\033[K", stream);
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    barShown = false;
    Draw();
}

void TCliObserver::Draw()
{
    if (!terminal || quiet || stageName.empty()) return;
    lastDraw = NowMilliseconds();
    constexpr int width = 30;
    const int filled = frameMax > 0 ? framePosition * width / frameMax : 0;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(width, '.');
    std::fprintf(stream, "\r\033[K[%d/%d] %-9s [%s] %d/%d", batchPosition + 1 > batchMax ? batchMax : batchPosition + 1,
                 batchMax, stageName.c_str(), bar.c_str(), framePosition, frameMax);
    std::fflush(stream);
    barShown = true;
}

void TCliObserver::Finish()
{
    if (barShown) std::fputs("\r\033[K", stream);
    barShown = false;
    std::fflush(stream);
}

}  // namespace plenvora
