// Writes the small generated seeds of the fuzz corpus (the AVI fixtures of the tests are copied in
// beside them): plenvora-fuzz-corpus <corpus folder>.
#include "imaging/imageFiles.h"
#include "persistence/kernelFile.h"
#include "persistence/settings.h"
#include "tools/aviWriter.h"
#include "tools/fitsWriter.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace plenvora;
namespace fs = std::filesystem;

namespace {

// Generates the fuzz corpus as a tree with one folder per input format, each holding a few tiny
// files. Valid files come from the program's own writers and the test writers. Damaged ones are
// assembled byte by byte, or read back after writing, cut and written out again. The folders
// therefore have to exist first, and a movie has to be finished before its bytes are read back.
// Sample values are computed from indexes, so nothing here depends on chance.
std::vector<std::uint8_t> Pattern(std::size_t bytes, int frame)
{
    std::vector<std::uint8_t> data(bytes);
    // The cast keeps the value modulo 256. The frame number shifts the whole ramp by 29, so frame
    // 0 starts 0, 7, 14 and frame 1 starts 29, 36, 43; neighbouring frames never hold equal bytes.
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(frame) * 29);
    return data;
}

void WriteMovie(const fs::path& path, const tools::TAviFormat& format, int frames)
{
    // Rows of 24-bit movies are padded to a multiple of four bytes: 3 * width + width % 4 gives 15
    // + 1 = 16 for a width of 5. Other depths are packed without padding, so 3 x 2 pixels of 16
    // bits take 12 bytes.
    const std::size_t frameBytes = format.bitsPerPixel == 24
                                       ? static_cast<std::size_t>(3 * format.width + format.width % 4) * static_cast<std::size_t>(format.height)
                                       : static_cast<std::size_t>(format.width * format.height * (format.bitsPerPixel / 8));
    tools::TAviWriter writer(path, format);
    for (int f = 0; f < frames; ++f) writer.AddFrame(Pattern(frameBytes, f));
    writer.Finish();
}

void WriteText(const fs::path& path, const std::string& text)
{
    // The text goes out as raw bytes, so a byte order mark and CRLF line ends are kept as given.
    tools::WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: plenvora-fuzz-corpus <corpus folder>\n");
        return 2;
    }
    const fs::path root = argv[1];
    // Also creates the root when needed and accepts folders that already exist, so the program can
    // run again over an old corpus.
    for (const char* target : {"avi", "fits", "fitsImage", "kernel", "odml", "png", "settings", "tiff"}) fs::create_directories(root / target);

    WriteMovie(root / "avi" / "y800.avi", {.width = 5, .height = 3}, 2);
    WriteMovie(root / "avi" / "dib24.avi", {.width = 5, .height = 2, .handler = "DIB ", .compression = "", .bitsPerPixel = 24}, 2);
    WriteMovie(root / "avi" / "y16.avi", {.width = 3, .height = 2, .handler = "Y16 ", .compression = "Y16 ", .bitsPerPixel = 16}, 2);
    WriteMovie(root / "avi" / "absolute.avi",
               {.width = 4, .height = 2, .handler = "", .absoluteOffsets = true, .moviLeadBytes = 12}, 3);
    WriteMovie(root / "avi" / "soundNoIndex.avi", {.width = 4, .height = 2, .writeIndex = false, .audioStream = true}, 2);
    // The payload is still the plain byte pattern and no JPEG data; only the two codes in the
    // headers differ.
    WriteMovie(root / "avi" / "unknownHandler.avi", {.width = 4, .height = 2, .handler = "MJPG", .compression = "MJPG"}, 1);
    // Zero bytes, then bare frame chunks: only the recovery scan finds them.
    std::vector<std::uint8_t> bare(8200, 0);
    // Each chunk is a four-character id, the length 6 in little-endian order and six payload
    // bytes. The even length needs no pad byte, so the second id follows directly.
    for (const char* id : {"00db", "00dc"}) {
        const std::vector<std::uint8_t> chunk = {static_cast<std::uint8_t>(id[0]), static_cast<std::uint8_t>(id[1]),
                                                 static_cast<std::uint8_t>(id[2]), static_cast<std::uint8_t>(id[3]), 6, 0, 0, 0,
                                                 1, 2, 3, 4, 5, 6};
        bare.insert(bare.end(), chunk.begin(), chunk.end());
    }
    tools::WriteBytes(root / "avi" / "scanOnly.avi", bare);
    // Odd JUNK chunks without their pad bytes, as some writers leave them, before and inside "movi".
    WriteMovie(root / "avi" / "oddJunk.avi", {.width = 3, .height = 3, .junkBytes = 5, .moviLeadBytes = 3}, 3);
    // A capture cut inside its fourth odd-sized frame, before it wrote its index and sizes.
    {
        tools::TAviWriter writer(root / "avi" / "cutCapture.avi", {.width = 5, .height = 3, .writeIndex = false});
        // In a RIFF list the four size bytes stand just before the list type, hence the step back
        // by 4 from "movi".
        const auto moviSize = static_cast<std::size_t>(writer.MoviTypePosition()) - 4;
        for (int f = 0; f < 4; ++f) writer.AddFrame(Pattern(15, f));
        writer.Finish();
        std::ifstream in(root / "avi" / "cutCapture.avi", std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        in.close();
        // Nine bytes are fewer than the 15 of the last frame, so its chunk header stays and
        // promises more data than the file holds.
        bytes.resize(bytes.size() - 9);
        // Offset 4 is the size of the outer RIFF chunk. Both fields lie near the front, so cutting
        // the tail has not moved them.
        for (const std::size_t at : {std::size_t{4}, moviSize}) std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 4, 0);
        tools::WriteBytes(root / "avi" / "cutCapture.avi", bytes);
    }

    // OpenDML movies of three RIFF lists (frames of 15 bytes, two to a list), with room for four
    // standard indexes: whole, without indexes (the scan walks every list), and cut inside the last list.
    const tools::TAviFormat odml = {.width = 5, .height = 3, .openDml = true, .riffBytes = 48, .superIndexEntries = 4};
    // Five frames fall two, two and one to the lists. With its 8-byte header and pad byte a
    // 15-byte frame takes 24 bytes, so two make up the 48 of riffBytes.
    WriteMovie(root / "odml" / "threeLists.avi", odml, 5);
    tools::TAviFormat unindexed = odml;
    unindexed.writeIndex = false;
    WriteMovie(root / "odml" / "noIndexes.avi", unindexed, 5);
    {
        std::ifstream in(root / "odml" / "threeLists.avi", std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        in.close();
        bytes.resize(bytes.size() - 40);  // the last standard index and half the last frame
        // Saved under a new name, so that the whole movie stays in the corpus as well.
        tools::WriteBytes(root / "odml" / "cutInLastList.avi", bytes);
    }

    // Eight samples fill both a 4 x 2 and a 2 x 4 image. They sit at the byte and sign boundaries:
    // FITS stores signed 16-bit numbers, so with a BZERO of 32768 the sample 0 is stored as -32768
    // and 65535 as 32767.
    const std::vector<std::uint16_t> values = {0, 1, 255, 256, 32767, 32768, 65534, 65535};
    tools::WriteBytes(root / "fits" / "narrow.fit",
                      tools::FitsFileBytes(tools::StandardFitsCards(4, 2), 4, 2, values));
    std::vector<tools::TFitsCard> commented = {{"SIMPLE", "T", "conforms"}, {"BITPIX", "16", ""},
                                               {"NAXIS", "2", ""},         {"NAXIS1", "2", "width"},
                                               {"NAXIS2", "4", "height"},  {"EXTEND", "T", ""},
                                               {"BSCALE", "1.0E0", ""},    {"BZERO", "3.2768D4", ""}};
    // A FITS header block holds 36 cards. The 8 above, these 32 and the END card make 41, which
    // spills into a second block.
    for (int i = 0; i < 32; ++i) commented.push_back({"HISTORY", " a header of two blocks", ""});
    tools::WriteBytes(root / "fits" / "twoBlocks.fits", tools::FitsFileBytes(commented, 2, 4, values));

    // Small stacks as our writers make them: RGB 16-bit TIFF and PNG, float FITS of one plane and of three.
    TImage16 grey(5, 3), red(4, 2), blue(4, 2);
    // Steps of 4369 spread 15 pixels over the 16-bit range without wrapping: the last is 14 * 4369
    // = 61166.
    for (int i = 0; i < 15; ++i) grey.Sample(i % 5, i / 5) = static_cast<std::uint16_t>(i * 4369);
    // One plane falls from 65535 to 58542 while the other rises from 0 to 49, so mixed-up planes
    // would show.
    for (int i = 0; i < 8; ++i) {
        red.Sample(i % 4, i / 4) = static_cast<std::uint16_t>(65535 - i * 999);
        blue.Sample(i % 4, i / 4) = static_cast<std::uint16_t>(i * 7);
    }
    // No format is passed to SaveImage; between these calls only the path's extension tells TIFF,
    // PNG and FITS apart.
    SaveImage(grey, root / "tiff" / "grey.tif");
    SaveImage(red, blue, red, root / "tiff" / "colour.tif");
    SaveImage(grey, root / "png" / "grey.png");
    SaveImage(red, blue, red, root / "png" / "colour.png");
    SaveImage(grey, root / "fitsImage" / "grey.fits");
    SaveImage(red, blue, red, root / "fitsImage" / "colour.fits");
    tools::WriteBytes(root / "fitsImage" / "narrow.fit", tools::FitsFileBytes(tools::StandardFitsCards(4, 2), 4, 2, values));

    WriteKernelFile(root / "kernel" / "default.acf", DefaultOutputKernel());
    ConvolutionKernel wide;
    // Fills the 5 x 5 values row by row from -9600 to 9600 in steps of 800; the centre, i = 12, is
    // 0.
    for (int i = 0; i < 25; ++i) wide.values[static_cast<std::size_t>(i / 5)][static_cast<std::size_t>(i % 5)] = (i - 12) * 800;
    wide.scale = 9999;
    wide.offset = -39.2f;
    WriteKernelFile(root / "kernel" / "wide.acf", wide);

    TPersistedSettings settings;
    settings.lastRecordingDir = "/data/captures/";
    settings.defaultKernel = "/data/kernels/sharp.acf";
    SaveSettings(root / "settings" / "Plenvora.ini", settings);
    // Gathers what hand editing leaves behind: a UTF-8 byte order mark, section and key names in
    // odd case, spaces around the equals sign, a hexadecimal number, a line without an equals
    // sign, an unclosed section and an empty value. [Output] appears twice, giving atFrame1 first
    // as -5 and then as 9.
    WriteText(root / "settings" / "edited.ini",
              "\xEF\xBB\xBF; edited by hand\r\n[quality]\r\nGradient = 0\r\nedge=1\r\n\r\n[Reference]\r\nrefCount=0x64\r\n"
              "[Output]\r\natFrame1=-5\r\nnoEquals\r\n[Directories\r\navi=\r\n[Output]\r\natFrame1=9\r\n");
    return 0;
}
