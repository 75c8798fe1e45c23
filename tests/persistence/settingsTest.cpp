// Loading, saving and applying the persisted settings, and where they live.
#include "persistence/settings.h"

#include "persistence/iniFile.h"
#include "support/tempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plenvora {
namespace {

// Checks the way of a setting from INI text through LoadSettings into TPersistedSettings, on
// through ApplySettings into ProcessingOptions, and back through CaptureSettings and SaveSettings.
// Each test starts with a temporary folder that has no settings file yet and serves both as the
// home of the file and as the program folder. Tests of loading write the text themselves, while
// tests of saving compare the bytes on disk or load them again. The later tests turn to files that
// cannot be written, to links, and to file owners and modes.
class SettingsTest : public ::testing::Test {
protected:
    TTempFolder folder;
    // Initialised from folder, as is programFolder, so both must stay declared after it.
    std::filesystem::path file = folder / "Plenvora.ini";
    // Joining an empty path adds the trailing separator that default directories carry in the
    // settings.
    std::string programFolder = (folder.path / "").string();

    // Replaces the whole file on each call, so a key missing from the text loads its default and
    // not the value of an earlier call. The test folder is passed as the one that unusable
    // directories fall back to.
    TPersistedSettings LoadText(const std::string& text)
    {
        WriteBytes(file, text);
        return LoadSettings(file, folder.path);
    }
};

TEST_F(SettingsTest, NoFile_GivesDefaults_AndSaveWritesEveryKeyInOrder)
{
    const TPersistedSettings loaded = LoadSettings(file, folder.path);
    // Only these two directories depend on where the program lives; every other field must equal
    // its member default.
    TPersistedSettings expected;
    expected.lastRecordingDir = programFolder;
    expected.kernelDir = programFolder;
    EXPECT_EQ(loaded, expected);
    // The two structs agree on every default.
    EXPECT_EQ(CaptureSettings(ProcessingOptions{}, loaded), loaded);

    ASSERT_TRUE(SaveSettings(file, loaded));
    // Comparing the whole text fixes the order of sections and keys and the blank line between
    // sections. It also shows that a key with an empty value is still written, as in "output=".
    EXPECT_EQ(ReadBytes(file),
              "[Quality]\ngradient=1\nedge=0\ncogThreshold=20\ngradientSize=3\n\n"
              "[Edge]\ntopleft=1\ntop=1\ntopright=1\nleft=1\nright=1\nbottomleft=1\nbottom=1\nbottomright=1\n\n"
              "[Settings]\nnormalizeQualityBrightness=0\nnormalizeStackBrightness=1\nsaveOrderedBmp=0\n"
              "writeQuality=1\nframesCsv=0\nfolders=1\ndrizzle=0\nmultiPoint=0\nmpBoxSize=48\nmpSpacing=32\nmpLocalSelect=1\n"
              "imageWidth=392\nimageHeight=392\nfullFrame=0\n"
              "xDriftPer1800=0.5\nyDriftPer1800=0\nmemoryLimit=0\n\n"
              "[Reference]\nrefCount=100\n\n"
              "[Output]\ntif=1\npng=0\natFrame1=200\natFrame2=500\natFrame3=1000\natFrame4=0\n"
              "atPercentage1=10\natPercentage2=20\natPercentage3=40\natPercentage4=80\n"
              "saveConvolved=1\nsaveRaw=1\nblendRawInConvolved=50\ndefaultKernel=\ndefaultKernelReference=\n"
              "outputPrefix=\nkernelFields=\ncolour=0\nbayerPattern=auto\ndebayer=ea\nalignChannels=1\nfits=0\n\n"
              "[Directories]\navi=" + programFolder + "\nkernel=" + programFolder + "\noutput=\n\n"
              "[Recordings]\nserByteOrder=auto\nsampleDepth=0\n\n"
              "[Sharpen]\nsharpen=0\nsharpenMethod=deconvolution\npsfSigma=0\nrlIterations=30\nrlRegularisation=0.0005\n"
              "waveletGains=1\nwaveletThresholds=0\nunsharpAmount=0\nunsharpRadius=1\nunsharpThreshold=0\n");
    EXPECT_EQ(LoadSettings(file, folder.path), loaded);
}

TEST_F(SettingsTest, WindowKeys_RoundTripAndHeldWithinRange)
{
    TPersistedSettings settings = LoadSettings(file, folder.path);
    settings.cogThreshold = 77;
    settings.gradientSize = 5;
    settings.imageWidth = 640;
    settings.imageHeight = 200;
    // The drifts are kept as text, so the decimal comma must survive the round trip unchanged.
    settings.xDriftPer1800 = "-1,25";
    settings.yDriftPer1800 = "3";
    settings.outputPrefix = "moon_";
    settings.kernelFields = "1;2;3";
    settings.outputDirectory = "/out/";
    ASSERT_TRUE(SaveSettings(file, settings));
    EXPECT_EQ(LoadSettings(file, folder.path), settings);
    ProcessingOptions options;
    ApplySettings(settings, options);
    EXPECT_EQ(options.cogThreshold, 77);
    EXPECT_EQ(options.gradientSize, 5);
    EXPECT_EQ(options.outputPrefix, "moon_");
    EXPECT_EQ(options.xDriftPer1800, ProcessingOptions{}.xDriftPer1800);  // the window's own

    // Out-of-range numbers are moved to the nearest limit and do not fall back to the default: 900
    // becomes 255 although the default is 20, and 1 becomes 2 although the default is 3.
    const TPersistedSettings held = LoadText("[Quality]\ncogThreshold=900\ngradientSize=1\n");
    EXPECT_EQ(held.cogThreshold, 255);
    EXPECT_EQ(held.gradientSize, 2);
}

TEST_F(SettingsTest, RefCount_IsHeldWithinItsRange)
{
    // Numbers are held between 20 and 1000, both included, so 5 and -3 give 20 and 5000 gives
    // 1000. Text that is no number, such as "many", gives the default 100 instead of a limit. 0x64
    // also gives 100, which is 6 * 16 + 4.
    const std::pair<const char*, int> cases[] = {
        {"5", 20}, {"5000", 1000}, {"0x64", 100}, {"-3", 20}, {"20", 20}, {"1000", 1000}, {"many", 100},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LoadText(std::string("[Reference]\nrefCount=") + text + "\n").refCount, expected);
    }
}

TEST_F(SettingsTest, EstimatorAndFormatButtons_FollowTheLoadRules)
{
    struct Case {
        const char* text;
        bool gradient, edge;
        TEstimator estimator;
        bool tif, png;
        TOutputFormat format;
    };
    // Edge wins when both estimator keys are set, and Gradient is taken when neither is. For the
    // format, tif wins over png and fits. A lone tif=0 turns png on, but not when png=0 is written
    // out or fits=1 is there. With all formats off the result is Tiff, although the loaded tif
    // flag stays false.
    const Case cases[] = {
        {"[Quality]\ngradient=1\nedge=0\n", true, false, TEstimator::Gradient, true, false, TOutputFormat::Tiff},
        {"[Quality]\ngradient=0\nedge=1\n", false, true, TEstimator::Edge, true, false, TOutputFormat::Tiff},
        {"[Quality]\ngradient=1\nedge=1\n", true, true, TEstimator::Edge, true, false, TOutputFormat::Tiff},
        {"[Quality]\ngradient=0\nedge=0\n", false, false, TEstimator::Gradient, true, false, TOutputFormat::Tiff},
        {"[Output]\ntif=1\npng=1\n", true, false, TEstimator::Gradient, true, false, TOutputFormat::Tiff},
        {"[Output]\ntif=0\npng=1\n", true, false, TEstimator::Gradient, false, true, TOutputFormat::Png},
        {"[Output]\ntif=0\n", true, false, TEstimator::Gradient, false, true, TOutputFormat::Png},
        {"[Output]\ntif=0\npng=0\n", true, false, TEstimator::Gradient, false, false, TOutputFormat::Tiff},
        {"[Output]\ntif=0\nfits=1\n", true, false, TEstimator::Gradient, false, false, TOutputFormat::Fits},
        {"[Output]\ntif=1\nfits=1\n", true, false, TEstimator::Gradient, true, false, TOutputFormat::Tiff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TPersistedSettings settings = LoadText(c.text);
        EXPECT_EQ(settings.gradient, c.gradient);
        EXPECT_EQ(settings.edge, c.edge);
        EXPECT_EQ(settings.tif, c.tif);
        EXPECT_EQ(settings.png, c.png);
        ProcessingOptions options;
        // Start from the values most rows do not expect, so that a Gradient, Tiff or Fits result
        // can only come from ApplySettings.
        options.estimator = TEstimator::Edge;
        options.outputFormat = TOutputFormat::Png;
        ApplySettings(settings, options);
        EXPECT_EQ(options.estimator, c.estimator);
        EXPECT_EQ(options.outputFormat, c.format);
    }
}

TEST_F(SettingsTest, ApplyThenCapture_ReturnsEverySetting)
{
    // These paths are also the base handed to CaptureSettings at the end. A field changed only in
    // the copy below therefore has to come back through the options, because the base still holds
    // its default.
    TPersistedSettings paths;
    paths.lastRecordingDir = "/recordings/";
    paths.kernelDir = "/kernels/";
    paths.defaultKernel = "/kernels/out.acf";
    paths.defaultKernelReference = "/kernels/ref.acf";

    // Every value away from its default, so a setting that is not carried across shows.
    TPersistedSettings settings = paths;
    settings.gradient = false;
    settings.edge = true;
    settings.topleft = settings.top = settings.topright = settings.left = false;
    settings.right = settings.bottomleft = settings.bottom = settings.bottomright = false;
    settings.normalizeQualityBrightness = true;
    settings.normalizeStackBrightness = false;
    settings.saveOrderedBmp = true;
    settings.writeQuality = false;
    settings.folders = false;
    settings.drizzle = true;
    settings.refCount = 333;
    settings.tif = false;
    settings.png = true;
    // An empty text and a text that is no number pass through the options as they are; they are
    // sorted out when the file is saved.
    settings.atFrame = {"1", "2", "", "x"};
    settings.atPercentage = {"5", "6", "7", "8"};
    settings.saveConvolved = false;
    settings.saveRaw = false;
    settings.blendRawInConvolved = 35;
    // The texts stand in the order of the [Sharpen] keys in the file. The options hold parsed
    // values such as a number of iterations, so CaptureSettings must format each of them back to
    // exactly this text.
    settings.sharpen = {"1", "both", "1.25", "77", "0.003", "2,1.5,1.25,1,1,0.5", "1,0.5,0,0,0,0", "0.8", "2.5", "0.02"};

    ProcessingOptions options;
    ApplySettings(settings, options);
    EXPECT_EQ(CaptureSettings(options, paths), settings);
}

TEST_F(SettingsTest, SharpenTextsTheTableRefuses_KeepTheirDefaults)
{
    // Each text is judged by itself: the unknown method, the negative sigma and the list of only
    // two gains are refused, while the valid 12 between them is still taken.
    const TPersistedSettings settings =
        LoadText("[Sharpen]\nsharpen=1\nsharpenMethod=magic\npsfSigma=-1\nrlIterations=12\nwaveletGains=1,2\n");
    ProcessingOptions options;
    ApplySettings(settings, options);
    const ProcessingOptions defaults;
    EXPECT_TRUE(options.sharpen);
    EXPECT_EQ(options.sharpenMethod, defaults.sharpenMethod);
    EXPECT_EQ(options.psfSigma, defaults.psfSigma);
    EXPECT_EQ(options.rlIterations, 12);
    EXPECT_EQ(options.waveletGains, defaults.waveletGains);
}

TEST_F(SettingsTest, NamesOfAnyCaseAndGarbageLines_StillLoadEveryValidKey)
{
    // The length 10 is given because the text holds zero bytes. Without it the string would end at
    // the first of them, lose its line break and swallow the [QUALITY] line into the garbage. The
    // E is written as \x45 because a plain E after \x7F would be read as one more hex digit.
    const TPersistedSettings settings = LoadText(std::string("\x7F\x45LF\x02\x01\x01\0\0\n", 10) +
                                                 "[QUALITY]\r\nEDGE=1\r\n" + std::string(20000, 'z') + "\r\n" +
                                                 "[output]\r\nATFRAME1=0x10\r\natFrame2=soon\r\natFrame3=7\r\n"
                                                 "atframe3=9\r\nSaveRaw=0\r\n" +
                                                 "[Directories]\navi=" + programFolder + "sub\n");
    EXPECT_TRUE(settings.edge);
    // 0x10 is read as hexadecimal and stored as 16, "soon" falls back to 500, the first of the two
    // atFrame3 lines wins with 7 over 9, and the absent atFrame4 gets its default 0.
    EXPECT_EQ(settings.atFrame, (std::array<std::string, 4>{"16", "500", "7", "0"}));
    EXPECT_FALSE(settings.saveRaw);
    EXPECT_TRUE(settings.saveConvolved);
    EXPECT_EQ(settings.lastRecordingDir, programFolder);  // "sub" does not exist

    // The same avi line is accepted once the folder exists, so the check is made at load time. The
    // path comes back as written, without a trailing separator.
    std::filesystem::create_directory(folder / "sub");
    EXPECT_EQ(LoadText("[Directories]\navi=" + programFolder + "sub\nkernel=" + programFolder + "gone\n").lastRecordingDir,
              programFolder + "sub");
    EXPECT_EQ(LoadText("[Directories]\nkernel=" + programFolder + "gone\n").kernelDir, programFolder);
}

TEST_F(SettingsTest, StackTextNotAWholeNumber_KeepsOnlyThatKeysOldValue)
{
    TPersistedSettings settings = LoadSettings(file, folder.path);
    settings.atFrame = {"11", "22", "33", "44"};
    ASSERT_TRUE(SaveSettings(file, settings));

    // " 222 " counts as a whole number and is saved without its blanks. The empty text and "abc"
    // are not written, so 33 and 44 from the first save remain.
    settings.atFrame = {"111", " 222 ", "", "abc"};
    settings.atPercentage[0] = "15";
    settings.blendRawInConvolved = 70;
    ASSERT_TRUE(SaveSettings(file, settings));
    const TPersistedSettings loaded = LoadSettings(file, folder.path);
    EXPECT_EQ(loaded.atFrame, (std::array<std::string, 4>{"111", "222", "33", "44"}));
    // A refused text does not stop the rest of the save: the other keys in the same section are
    // updated.
    EXPECT_EQ(loaded.atPercentage[0], "15");
    EXPECT_EQ(loaded.blendRawInConvolved, 70);

    // A key that was never stored stays missing and loads its default.
    std::filesystem::remove(file);
    ASSERT_TRUE(SaveSettings(file, settings));
    // Read through TIniFile and not LoadSettings, which would hide the missing key behind its
    // default.
    EXPECT_EQ(TIniFile::Load(file).ReadString("Output", "atFrame3", "missing"), "missing");
    EXPECT_EQ(LoadSettings(file, folder.path).atFrame[2], "1000");
}

TEST_F(SettingsTest, Save_KeepsOtherProgramsLinesAndUpdatesOursInPlace)
{
    // The section and key names differ in case from those SaveSettings writes itself, and the
    // lines end in CRLF.
    WriteBytes(file,
               "; written by hand\r\n"
               "[output]\r\n"
               "ATFRAME1=7\r\n"
               "foreign=keep me\r\n"
               "[Plugins]\r\n"
               "x=y\r\n");
    TPersistedSettings settings = LoadSettings(file, folder.path);
    EXPECT_EQ(settings.atFrame[0], "7");
    settings.defaultKernel = "/my kernels/schärfen.acf";
    ASSERT_TRUE(SaveSettings(file, settings));

    const std::string text = ReadBytes(file);
    // The matching line keeps its place and its spelling, and no second atFrame1 is added. Line
    // ends become LF. Keys the section lacked follow its last line, so tif=1 comes after the
    // foreign key.
    EXPECT_TRUE(text.starts_with("; written by hand\n[output]\nATFRAME1=7\nforeign=keep me\ntif=1\n")) << text;
    // The last [Output] key stands right before [Plugins], so new keys go to the end of their own
    // section and not of the file. Sections the file lacked come after everything else, behind a
    // blank line.
    EXPECT_NE(text.find("alignChannels=1\nfits=0\n[Plugins]\nx=y\n\n[Quality]\n"), std::string::npos) << text;
    EXPECT_EQ(LoadSettings(file, folder.path), settings);
}

TEST_F(SettingsTest, HugeOldFile_StillTakesEveryKey)
{
    // The text is 8 + (MaxFileBytes - 20) + 1 bytes, 11 below the limit, so the old content and
    // the new keys together do not fit into MaxFileBytes. The settings must still load in full.
    WriteBytes(file, "[Other]\n" + std::string(TIniFile::MaxFileBytes - 20, 'q') + "\n");
    TPersistedSettings settings = LoadSettings(file, folder.path);
    settings.refCount = 321;
    settings.defaultKernel = "/k.acf";
    ASSERT_TRUE(SaveSettings(file, settings));
    EXPECT_EQ(LoadSettings(file, folder.path), settings);
}

TEST_F(SettingsTest, FailedSaves_ReturnFalseAndLeaveTheOldFile)
{
    // A regular file where the folder should be.
    WriteBytes(folder / "notAFolder", "plain");
    // The reason must name the file, since it is the caller's only hint at what could not be
    // written.
    std::string reason;
    EXPECT_FALSE(SaveSettings(folder / "notAFolder" / "Plenvora.ini", TPersistedSettings{}, &reason));
    EXPECT_NE(reason.find("Plenvora.ini"), std::string::npos) << reason;
    EXPECT_EQ(ReadBytes(folder / "notAFolder"), "plain");

    // A folder where the file should be: it cannot be read, so it is not replaced.
    std::filesystem::create_directory(folder / "folder.ini");
    EXPECT_FALSE(SaveSettings(folder / "folder.ini", TPersistedSettings{}, &reason));
    EXPECT_NE(reason.find("folder.ini"), std::string::npos) << reason;
    EXPECT_TRUE(std::filesystem::is_directory(folder / "folder.ini"));

    // A disk that fills up during the write, in a child whose file size limit is tiny.
    const std::string old = "[Quality]\ngradient=0\n";
    WriteBytes(file, old);
    // The size limit holds for a whole process, and an unprivileged process cannot raise its hard
    // limit again, so a child takes it and the test program stays unlimited.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // writes then fail with EFBIG
        // 100 bytes are far fewer than the full settings text, so the write breaks off partway.
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string childReason;
        // The exit code carries the result to the parent: 0 for a failure that names the file, 1
        // for a save that succeeded, 2 for a failure without the name. _exit runs no destructors,
        // so the child leaves the temporary folder to the parent.
        const bool saved = SaveSettings(file, TPersistedSettings{}, &childReason);
        ::_exit(saved ? 1 : childReason.find("Plenvora.ini") == std::string::npos ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal ended the child, as an unhandled SIGXFSZ would.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(file), old);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path)) ++entries;
    EXPECT_EQ(entries, 3);  // notAFolder, folder.ini, Plenvora.ini: no temporary file left
}

TEST_F(SettingsTest, LinkedSettingsFile_IsRefusedOnlyInAFolderOthersMayWrite)
{
    // A private file with lines a settings file could copy into a world-readable one.
    const std::filesystem::path secret = folder / "private" / "secret.ini";
    std::filesystem::create_directory(folder / "private");
    WriteBytes(secret, "[Reference]\nrefCount=321\n[Keys]\ntoken=hunter2\n");
    const std::filesystem::path shared = folder / "shared";
    std::filesystem::create_directory(shared);
    const std::filesystem::path linked = shared / "Plenvora.ini";
    // The link itself stays the same throughout; only the mode of the folder around it changes.
    std::filesystem::create_symlink(secret, linked);
    struct TCase {
        std::filesystem::perms folderMode;
        bool refused;
    };
    // Only the owner can write to a 0755 folder, so the link is followed there. The sticky bit in
    // 01777 makes no difference: others can still create entries, and the link is refused as with
    // 0777.
    const TCase cases[] = {{std::filesystem::perms(0755), false}, {std::filesystem::perms(0777), true},
                           {std::filesystem::perms(01777), true}};
    for (const TCase& c : cases) {
        // The trace shows the mode in decimal: 493, 511 and 1023.
        SCOPED_TRACE(static_cast<int>(c.folderMode));
        std::filesystem::permissions(shared, c.folderMode);
        std::string refusal;
        const TPersistedSettings loaded = LoadSettings(linked, folder.path, &refusal);
        // 321 can only come from the linked file; 100 is the default left when the link is
        // refused.
        EXPECT_EQ(loaded.refCount, c.refused ? 100 : 321);
        EXPECT_EQ(refusal.find("symbolic link") != std::string::npos, c.refused) << refusal;
        // Saving through an accepted link is not tried, because the last check needs the linked
        // file unchanged.
        if (!c.refused) continue;
        std::string reason;
        EXPECT_FALSE(SaveSettings(linked, loaded, &reason));
        EXPECT_NE(reason.find("symbolic link"), std::string::npos) << reason;
        // A refused save must not replace the link with a regular file either.
        EXPECT_TRUE(std::filesystem::is_symlink(linked));
    }
    EXPECT_EQ(ReadBytes(secret), "[Reference]\nrefCount=321\n[Keys]\ntoken=hunter2\n");
}

TEST_F(SettingsTest, SettingsFileRules_FollowTheFolderAndTheFileOwners)
{
    const uid_t me = ::geteuid();
    // The user is a parameter of SettingsFileRules, so the view of another user can be tested
    // without a second account. The id only has to differ from the owner of the folder.
    const uid_t someoneElse = me + 1;
    WriteBytes(file, "[Reference]\nrefCount=321\n");
    // Takes write access from group and others, so that ownership alone decides the rules below.
    std::filesystem::permissions(folder.path, std::filesystem::perms(0755));
    // Our own folder: anything is read.
    EXPECT_FALSE(SettingsFileRules(file, me).refuseLinks);
    // A folder of another user: links and files not of the reader are refused.
    const TFileReadRules rules = SettingsFileRules(file, someoneElse);
    EXPECT_TRUE(rules.refuseLinks);
    ASSERT_TRUE(rules.owner.has_value());
    EXPECT_EQ(*rules.owner, someoneElse);
    std::string bytes, reason;
    // The file belongs to us but the rules demand the other id, so the read fails; with the rules
    // for our own id the same file is read.
    EXPECT_EQ(ReadFileHead(file, 1000, bytes, &reason, rules), TFileRead::Failed);
    EXPECT_NE(reason.find("owned by another user"), std::string::npos) << reason;
    EXPECT_EQ(ReadFileHead(file, 1000, bytes, &reason, SettingsFileRules(file, me)), TFileRead::Read);
}

TEST_F(SettingsTest, Save_KeepsTheFilesModeAndOtherKeys)
{
    WriteBytes(file, "[Mine]\nkey=value\n");
    // 0664 is the telling case: under the common umask 022 a newly created file would not get the
    // group write bit unless the mode is set explicitly.
    const mode_t modes[] = {0600, 0640, 0664};
    for (const mode_t mode : modes) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        ASSERT_TRUE(SaveSettings(file, TPersistedSettings{}));
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        // The mask drops the file type and keeps the permission bits along with setuid, setgid and
        // sticky.
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_TRUE(ReadBytes(file).starts_with("[Mine]\nkey=value\n"));
    }
}

}  // namespace
}  // namespace plenvora
