// Loading, saving and applying the persisted settings.
#include "settings.h"

#include "core/atomicFile.h"
#include "core/limits.h"
#include "core/numberText.h"
#include "core/optionTable.h"
#include "fileBytes.h"
#include "iniFile.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>

namespace plenvora {
namespace {

// Every key in the order it is written; a new file gets its sections in the order of first use.
template <typename TSettings, typename TVisitor>
void VisitKeys(TSettings& s, TVisitor& visit)
{
    // This one list drives both loading and saving, so a key added here is read and written alike.
    // The section and key texts are the file format: after a rename the value stored under the old
    // name is no longer found and the default applies.
    visit.Bool("Quality", "gradient", s.gradient);
    visit.Bool("Quality", "edge", s.edge);
    visit.Bool("Edge", "topleft", s.topleft);
    visit.Bool("Edge", "top", s.top);
    visit.Bool("Edge", "topright", s.topright);
    visit.Bool("Edge", "left", s.left);
    visit.Bool("Edge", "right", s.right);
    visit.Bool("Edge", "bottomleft", s.bottomleft);
    visit.Bool("Edge", "bottom", s.bottom);
    visit.Bool("Edge", "bottomright", s.bottomright);
    visit.Bool("Settings", "normalizeQualityBrightness", s.normalizeQualityBrightness);
    visit.Bool("Settings", "normalizeStackBrightness", s.normalizeStackBrightness);
    visit.Bool("Settings", "saveOrderedBmp", s.saveOrderedBmp);
    visit.Bool("Settings", "writeQuality", s.writeQuality);
    visit.Bool("Settings", "framesCsv", s.framesCsv);
    visit.Bool("Settings", "folders", s.folders);
    visit.Bool("Settings", "drizzle", s.drizzle);
    visit.Bool("Settings", "multiPoint", s.multiPoint);
    visit.Integer("Settings", "mpBoxSize", s.mpBoxSize);
    visit.Integer("Settings", "mpSpacing", s.mpSpacing);
    visit.Bool("Settings", "mpLocalSelect", s.mpLocalSelect);
    visit.Integer("Reference", "refCount", s.refCount);
    visit.Bool("Output", "tif", s.tif);
    visit.Bool("Output", "png", s.png);
    // The keys count from 1 and the array from 0, so atFrame[0] is stored as "atFrame1" and
    // atFrame[3] as "atFrame4".
    for (int k = 0; k < 4; ++k) visit.StackText("Output", "atFrame" + std::to_string(k + 1), s.atFrame[k]);
    for (int k = 0; k < 4; ++k) visit.StackText("Output", "atPercentage" + std::to_string(k + 1), s.atPercentage[k]);
    visit.Bool("Output", "saveConvolved", s.saveConvolved);
    visit.Bool("Output", "saveRaw", s.saveRaw);
    visit.Integer("Output", "blendRawInConvolved", s.blendRawInConvolved);
    visit.Text("Directories", "avi", s.lastRecordingDir);
    visit.Text("Directories", "kernel", s.kernelDir);
    visit.Text("Output", "defaultKernel", s.defaultKernel);
    visit.Text("Output", "defaultKernelReference", s.defaultKernelReference);
    // Returning to an earlier section is fine: a new key goes after the last setting of its
    // section, so in a new file this one follows "edge" under "Quality".
    visit.Integer("Quality", "cogThreshold", s.cogThreshold);
    visit.Integer("Quality", "gradientSize", s.gradientSize);
    visit.Integer("Settings", "imageWidth", s.imageWidth);
    visit.Integer("Settings", "imageHeight", s.imageHeight);
    visit.Bool("Settings", "fullFrame", s.fullFrame);
    visit.Text("Settings", "xDriftPer1800", s.xDriftPer1800);
    visit.Text("Settings", "yDriftPer1800", s.yDriftPer1800);
    visit.Integer("Settings", "memoryLimit", s.memoryLimit);
    visit.Text("Output", "outputPrefix", s.outputPrefix);
    visit.Text("Output", "kernelFields", s.kernelFields);
    visit.Text("Directories", "output", s.outputDirectory);
    visit.Text("Recordings", "serByteOrder", s.serByteOrder);
    visit.Integer("Recordings", "sampleDepth", s.sampleDepth);
    visit.Bool("Output", "colour", s.colour);
    visit.Text("Output", "bayerPattern", s.bayerPattern);
    visit.Text("Output", "debayer", s.debayer);
    visit.Bool("Output", "alignChannels", s.alignChannels);
    visit.Bool("Output", "fits", s.fits);
    // SharpenKeys serves as the key names here and as the option names in ApplySettings and
    // CaptureSettings, so index k must mean the same option in the array sharpen.
    for (std::size_t k = 0; k < s.sharpen.size(); ++k) visit.Text("Sharpen", TPersistedSettings::SharpenKeys[k], s.sharpen[k]);
}

// Each field comes in holding its default.
struct TLoader {
    // Held by reference, so the TIniFile must outlive the loader.
    const TIniFile& ini;

    void Bool(const char* section, const std::string& key, bool& field) { field = ini.ReadBool(section, key, field); }
    void Integer(const char* section, const std::string& key, int& field) { field = ini.ReadInteger(section, key, field); }
    void StackText(const char* section, const std::string& key, std::string& field)
    {
        // The text makes a round trip through a number, so the field ends as plain decimal: a
        // stored "0x10" becomes "16". The default text is parsed first, and one that is no whole
        // number counts as 0.
        field = std::to_string(ini.ReadInteger(section, key, ParseWholeNumber(field).value_or(0)));
    }
    void Text(const char* section, const std::string& key, std::string& field) { field = ini.ReadString(section, key, field); }
};

// The writing counterpart of TLoader, with the same method names so that VisitKeys can take
// either. It takes the fields by value or const reference, which lets VisitKeys run over const
// settings.
struct TSaver {
    TIniFile& ini;

    void Bool(const char* section, const std::string& key, bool field) { ini.WriteBool(section, key, field); }
    void Integer(const char* section, const std::string& key, int field) { ini.WriteInteger(section, key, field); }
    // A text that is no whole number loses only its own key, never the keys after it.
    void StackText(const char* section, const std::string& key, const std::string& field)
    {
        // Skipping the write leaves a value already in the file as it is; in a new file the key is
        // simply absent and a later load gives its default.
        if (const auto value = ParseWholeNumber(field)) ini.WriteInteger(section, key, *value);
    }
    void Text(const char* section, const std::string& key, const std::string& field) { ini.WriteString(section, key, field); }
};

// The switches that an option and a setting share one to one.
constexpr std::pair<bool ProcessingOptions::*, bool TPersistedSettings::*> Switches[] = {
    {&ProcessingOptions::topleft, &TPersistedSettings::topleft},
    {&ProcessingOptions::top, &TPersistedSettings::top},
    {&ProcessingOptions::topright, &TPersistedSettings::topright},
    {&ProcessingOptions::left, &TPersistedSettings::left},
    {&ProcessingOptions::right, &TPersistedSettings::right},
    {&ProcessingOptions::bottomleft, &TPersistedSettings::bottomleft},
    {&ProcessingOptions::bottom, &TPersistedSettings::bottom},
    {&ProcessingOptions::bottomright, &TPersistedSettings::bottomright},
    {&ProcessingOptions::normalizeQualityBrightness, &TPersistedSettings::normalizeQualityBrightness},
    {&ProcessingOptions::normalizeStackBrightness, &TPersistedSettings::normalizeStackBrightness},
    {&ProcessingOptions::saveOrderedBmp, &TPersistedSettings::saveOrderedBmp},
    {&ProcessingOptions::writeQuality, &TPersistedSettings::writeQuality},
    {&ProcessingOptions::framesCsv, &TPersistedSettings::framesCsv},
    {&ProcessingOptions::folders, &TPersistedSettings::folders},
    {&ProcessingOptions::drizzle, &TPersistedSettings::drizzle},
    {&ProcessingOptions::multiPoint, &TPersistedSettings::multiPoint},
    {&ProcessingOptions::fullFrame, &TPersistedSettings::fullFrame},
    {&ProcessingOptions::mpLocalSelect, &TPersistedSettings::mpLocalSelect},
    {&ProcessingOptions::saveConvolved, &TPersistedSettings::saveConvolved},
    {&ProcessingOptions::saveRaw, &TPersistedSettings::saveRaw},
    {&ProcessingOptions::colour, &TPersistedSettings::colour},
    {&ProcessingOptions::alignChannels, &TPersistedSettings::alignChannels},
};

// Checks that a remembered folder still exists, since it may have been removed or be on an
// unmounted drive since the last run.
std::string ExistingFolderOr(const std::string& folder, const std::filesystem::path& programFolder)
{
    // With the error argument is_directory reports failure as false instead of throwing, so a
    // folder that cannot be examined is replaced like a missing one.
    std::error_code error;
    if (!folder.empty() && std::filesystem::is_directory(folder, error)) return folder;
    // Joining an empty name appends the separator: "/opt/app" gives "/opt/app/".
    return (programFolder / "").string();
}

}  // namespace

TFileReadRules SettingsFileRules(const std::filesystem::path& file, uid_t user)
{
    // A bare file name has an empty parent path, on which stat would fail and make the current
    // folder count as shared; "." names that folder properly.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    struct stat status {};
    // A folder that cannot be examined is treated as shared.
    const bool shared = ::stat(folder.c_str(), &status) != 0 || (status.st_mode & S_IWOTH) != 0 || status.st_uid != user;
    // For a folder of the user's own, the rules stay at their defaults.
    TFileReadRules rules;
    if (shared) {
        rules.refuseLinks = true;
        // In a shared folder the file itself must belong to user as well, since a plain file
        // placed there by someone else is no link and would pass the first rule.
        rules.owner = user;
    }
    return rules;
}

TPersistedSettings LoadSettings(const std::filesystem::path& file, const std::filesystem::path& programFolder,
                                std::string* refusal)
{
    std::string bytes, reason;
    const TFileRead read = ReadFileHead(file, TIniFile::MaxFileBytes, bytes, &reason, SettingsFileRules(file));
    // Only a failed read is reported. A missing file is the normal first run and passes silently.
    if (read == TFileRead::Failed && refusal) *refusal = reason;
    // Without usable bytes the TIniFile is empty, so each lookup in VisitKeys falls back to the
    // default and the rest of the function needs no special case.
    const TIniFile ini = read == TFileRead::Read ? TIniFile::Parse(bytes) : TIniFile();
    TPersistedSettings settings;
    settings.png = true;  // the key's default; consulted only when tif is off
    // The loader uses each field's present content as the default, so any default that differs
    // from the struct's, like png above, must be set before VisitKeys runs.
    TLoader loader{ini};
    VisitKeys(settings, loader);
    // Leaves at most one format on, with tif before fits before png. A file with tif=0 and no
    // other format key gives PNG; with tif=0 and fits=1 the png default is turned off. All three
    // stored as 0 stay off, which ApplySettings turns into TIFF.
    if (settings.tif) settings.png = settings.fits = false;
    else if (settings.fits) settings.png = false;
    // Numbers out of range are moved to the nearest limit instead of being replaced by the
    // default: a refCount of 5 becomes the minimum, not 100.
    settings.refCount = std::clamp(settings.refCount, Limits::MinRefCount, Limits::MaxRefCount);
    settings.mpBoxSize = std::clamp(settings.mpBoxSize, Limits::MinMpBoxSize, Limits::MaxMpBoxSize);
    settings.mpSpacing = std::clamp(settings.mpSpacing, Limits::MinMpSpacing, Limits::MaxMpSpacing);
    settings.cogThreshold = std::clamp(settings.cogThreshold, 0, 255);
    settings.gradientSize = std::clamp(settings.gradientSize, 2, 5);
    // Runs after VisitKeys, so it covers both a stored folder that is gone and the empty default.
    settings.lastRecordingDir = ExistingFolderOr(settings.lastRecordingDir, programFolder);
    settings.kernelDir = ExistingFolderOr(settings.kernelDir, programFolder);
    return settings;
}

void ApplySettings(const TPersistedSettings& settings, ProcessingOptions& options)
{
    // Only edge is consulted. With both estimator flags off, as a file may hold them, the gradient
    // estimator is used.
    options.estimator = settings.edge ? TEstimator::Edge : TEstimator::Gradient;
    // Each pair holds two member pointers, so this loop copies option by option and
    // CaptureSettings runs the same table the other way. A new switch needs a row in Switches as
    // well as its line in VisitKeys.
    for (const auto& [option, setting] : Switches) options.*option = settings.*setting;
    // The limits are applied again because the settings passed in need not come from LoadSettings.
    options.refCount = std::clamp(settings.refCount, Limits::MinRefCount, Limits::MaxRefCount);
    options.mpBoxSize = std::clamp(settings.mpBoxSize, Limits::MinMpBoxSize, Limits::MaxMpBoxSize);
    options.mpSpacing = std::clamp(settings.mpSpacing, Limits::MinMpSpacing, Limits::MaxMpSpacing);
    // The first format that is on wins, and none on means TIFF. Here png comes before fits, unlike
    // in LoadSettings, but the order matters only for settings that have both on, which a load
    // does not produce.
    options.outputFormat = settings.tif ? TOutputFormat::Tiff
                           : settings.png ? TOutputFormat::Png
                           : settings.fits ? TOutputFormat::Fits
                                           : TOutputFormat::Tiff;
    // The stack texts are copied as they are, without a check that they hold numbers.
    options.atFrame = settings.atFrame;
    options.atPercentage = settings.atPercentage;
    options.blendRawInConvolved = settings.blendRawInConvolved;
    options.cogThreshold = std::clamp(settings.cogThreshold, 0, 255);
    options.gradientSize = std::clamp(settings.gradientSize, 2, 5);
    options.imageWidth = settings.imageWidth;
    options.imageHeight = settings.imageHeight;
    options.outputPrefix = settings.outputPrefix;
    FindOption("serByteOrder")->set(options, settings.serByteOrder);  // an unknown text keeps the default
    options.sampleDepth = std::clamp(settings.sampleDepth, 0, 16);
    // A negative limit becomes 0, which stands for half of the physical memory.
    options.memoryLimit = std::max(settings.memoryLimit, 0);
    FindOption("bayerPattern")->set(options, settings.bayerPattern);
    FindOption("debayer")->set(options, settings.debayer);
    // The pointer from FindOption is used without a test, so each name in SharpenKeys must exist
    // in the option table; the same holds for the names written out above.
    for (std::size_t k = 0; k < settings.sharpen.size(); ++k) FindOption(TPersistedSettings::SharpenKeys[k])->set(options, settings.sharpen[k]);
}

TPersistedSettings CaptureSettings(const ProcessingOptions& options, const TPersistedSettings& previous)
{
    // Starting from previous keeps what the options do not supply: the recording, kernel and
    // output folders, both default kernel paths and the kernel fields.
    TPersistedSettings settings = previous;
    // The two flags are derived from one estimator, so a pair that was read with both off comes
    // back with gradient on after ApplySettings and this function.
    settings.gradient = options.estimator == TEstimator::Gradient;
    settings.edge = options.estimator == TEstimator::Edge;
    for (const auto& [option, setting] : Switches) settings.*setting = options.*option;
    settings.refCount = options.refCount;
    settings.mpBoxSize = options.mpBoxSize;
    settings.mpSpacing = options.mpSpacing;
    settings.memoryLimit = options.memoryLimit;
    // At most one of the three flags is true, the state LoadSettings also establishes.
    settings.tif = options.outputFormat == TOutputFormat::Tiff;
    settings.png = options.outputFormat == TOutputFormat::Png;
    settings.fits = options.outputFormat == TOutputFormat::Fits;
    settings.atFrame = options.atFrame;
    settings.atPercentage = options.atPercentage;
    settings.blendRawInConvolved = options.blendRawInConvolved;
    settings.cogThreshold = options.cogThreshold;
    settings.gradientSize = options.gradientSize;
    settings.imageWidth = options.imageWidth;
    settings.imageHeight = options.imageHeight;
    // The drift texts travel in this direction only; ApplySettings does not set them.
    settings.xDriftPer1800 = options.xDriftPer1800;
    settings.yDriftPer1800 = options.yDriftPer1800;
    settings.outputPrefix = options.outputPrefix;
    // The option table's get gives the text form that ApplySettings later hands to set, so the
    // spelling of these values is kept in the table alone.
    settings.serByteOrder = FindOption("serByteOrder")->get(options);
    settings.sampleDepth = options.sampleDepth;
    settings.bayerPattern = FindOption("bayerPattern")->get(options);
    settings.debayer = FindOption("debayer")->get(options);
    for (std::size_t k = 0; k < settings.sharpen.size(); ++k) settings.sharpen[k] = FindOption(TPersistedSettings::SharpenKeys[k])->get(options);
    return settings;
}

std::string SettingsText(const TPersistedSettings& settings)
{
    // Starting from an empty TIniFile makes every key a new one, so sections and keys appear in
    // the order of VisitKeys.
    TIniFile ini;
    TSaver saver{ini};
    VisitKeys(settings, saver);
    return ini.Text();
}

bool SaveSettings(const std::filesystem::path& file, const TPersistedSettings& settings, std::string* reason)
{
    // Keys of others survive only if the old file is read; one that exists but cannot be read
    // is not overwritten.
    std::string old, readFailure;
    // Stays empty when there is no old file, which tells ReplaceFileContents that there are no
    // permission bits to carry over.
    std::optional<mode_t> mode;
    mode_t oldMode = 0;
    // Uses the same size limit and the same rules as LoadSettings, so a file that a load refuses
    // is not replaced by a save either.
    switch (ReadFileHead(file, TIniFile::MaxFileBytes, old, &readFailure, SettingsFileRules(file), &oldMode)) {
    case TFileRead::Failed:
        // Returning here, before anything is written, leaves the unreadable file untouched.
        if (reason) *reason = readFailure;
        return false;
    case TFileRead::Read: mode = oldMode; break;
    case TFileRead::Missing: break;
    }
    // For a missing file old is still empty and parses to an empty TIniFile, so new and existing
    // files share the steps below.
    TIniFile ini = TIniFile::Parse(old);
    TSaver saver{ini};
    VisitKeys(settings, saver);
    // The size is measured on the merged text, because a file within the limit can pass it once
    // missing keys are added.
    if (ini.Text().size() > TIniFile::MaxFileBytes) {
        // Keys appended past what a load reads would be lost; such a file is not ours to keep.
        ini = TIniFile();
        // The saver refers to ini itself, so after the assignment above it writes into the emptied
        // object and need not be rebuilt.
        VisitKeys(settings, saver);
    }
    return ReplaceFileContents(file, ini.Text(), reason, mode);
}

}  // namespace plenvora
