// The 54-byte kernel file form.
#include "persistence/kernelFile.h"

#include "support/allocationWatch.h"
#include "support/tempFolder.h"

#include <gtest/gtest.h>

namespace plenvora {
namespace {

// Writes kernels to files and reads them back, comparing bytes, numbers and the text shown in the
// fields. The tests share a fixture with a fresh folder and one file path, and build raw files
// from 16-bit words with the high byte first. They fix the layout of 25 values, scale and offset,
// the rule for negative words, and what a failed read or write leaves behind.
std::string Words(std::initializer_list<int> words)
{
    std::string bytes;
    for (int w : words) {
        bytes += static_cast<char>(w >> 8);
        bytes += static_cast<char>(w & 0xFF);
    }
    return bytes;
}

class KernelFileTest : public ::testing::Test {
protected:
    TTempFolder folder;
    // Built from the folder, so it must stay declared after it: members are initialised in order
    // of declaration.
    std::filesystem::path file = folder / "kernel.acf";
};

TEST_F(KernelFileTest, DefaultKernel_IsWrittenAsItsBigEndianWords)
{
    ASSERT_TRUE(WriteKernelFile(file, DefaultOutputKernel()));
    // 27 words make 54 bytes. Negative numbers appear as two's complement: 0xFFFE is -2, 0xFFFD is
    // -3, and the centre 0x003C is 60.
    EXPECT_EQ(ReadBytes(file), Words({0xFFFE, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFE,
                                      0xFFFD, 0xFFFF, 0xFFFE, 0xFFFF, 0xFFFD,
                                      0xFFFD, 0xFFFE, 0x003C, 0xFFFE, 0xFFFD,
                                      0xFFFD, 0xFFFF, 0xFFFE, 0xFFFF, 0xFFFD,
                                      0xFFFE, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFE,
                                      0x0005, 0x0000}));

    ConvolutionKernel kernel;
    TKernelFields fields;
    ASSERT_TRUE(ReadKernelFile(file, kernel, &fields));
    EXPECT_EQ(kernel, DefaultOutputKernel());
    EXPECT_EQ(fields.values, KernelToFields(DefaultOutputKernel()).values);
    EXPECT_EQ(fields.scale, "5");
    EXPECT_EQ(fields.offset, "0");
}

TEST_F(KernelFileTest, TypedOffset_SurvivesSaveAndLoad)
{
    TKernelFields typed = KernelToFields(DefaultOutputKernel());
    typed.offset = "-10";
    ASSERT_TRUE(WriteKernelFile(file, ReadOutputKernel(typed)));
    // The offset is the 27th word, so it starts at byte 52; -10 is stored as 65536 - 10 = 0xFFF6.
    EXPECT_EQ(ReadBytes(file).substr(52), "\xFF\xF6");

    ConvolutionKernel kernel;
    TKernelFields shown;
    ASSERT_TRUE(ReadKernelFile(file, kernel, &shown));
    // The kernel holds the offset as a fraction of 255, here about -0.039, while the field shows
    // the typed number.
    EXPECT_EQ(kernel.offset, static_cast<float>(-10.0L / 255.0L));
    EXPECT_EQ(shown.offset, "-10");
}

TEST_F(KernelFileTest, Words_AboveTenThousandAreNegative)
{
    // The sign does not follow the usual 16-bit rule: 10000 stays positive, but 10001 already
    // reads as -55535.
    const std::pair<int, int> cases[] = {{0, 0}, {10000, 10000}, {10001, 10001 - 65536}, {32768, -32768}, {65535, -1}};
    for (const auto& [word, number] : cases) {
        SCOPED_TRACE(word);
        // The same rule for a value, the scale and the offset.
        WriteBytes(file, Words({word, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, word,
                                word, word}));
        ConvolutionKernel kernel;
        ASSERT_TRUE(ReadKernelFile(file, kernel));
        EXPECT_EQ(kernel.values[0][0], number);
        EXPECT_EQ(kernel.values[4][4], number);
        EXPECT_EQ(kernel.scale, number);
        EXPECT_EQ(kernel.offset, static_cast<float>(static_cast<long double>(number) / 255.0L));

        // What reads as a number below 10001 writes back as the same word.
        ASSERT_TRUE(WriteKernelFile(file, kernel));
        ConvolutionKernel again;
        ASSERT_TRUE(ReadKernelFile(file, again));
        // So -55535 must go back to the word 10001, or the second read would differ.
        EXPECT_EQ(again, kernel);
    }
}

TEST_F(KernelFileTest, LongerFile_LoadsFromItsFirst54Bytes)
{
    ASSERT_TRUE(WriteKernelFile(file, DefaultOutputKernel()));
    // Six extra bytes, which must neither fail the read nor change the kernel.
    WriteBytes(file, ReadBytes(file) + "\x12\x34\x56\x78\x9A\xBC");
    ConvolutionKernel kernel;
    ASSERT_TRUE(ReadKernelFile(file, kernel));
    EXPECT_EQ(kernel, DefaultOutputKernel());

    std::filesystem::resize_file(file, std::uintmax_t{1} << 30);  // sparse
    testing::TAllocationWatch watch;
    ASSERT_TRUE(ReadKernelFile(file, kernel));
    EXPECT_EQ(kernel, DefaultOutputKernel());
    // The budget is that of a 54-byte read although the file is 1 GiB long.
    EXPECT_LE(watch.PeakBytes(), testing::ReaderBudget(54));
}

TEST_F(KernelFileTest, ShortOrMissingFile_FailsNamingItAfterShowingWhatWasRead)
{
    ASSERT_TRUE(WriteKernelFile(file, DefaultOutputKernel()));
    const std::string whole = ReadBytes(file);
    // Every length that ends before the offset word: inside or between any two words.
    for (std::size_t size = 0; size < 54; ++size) {
        // The scale is the 26th word and is complete from byte 52 on, so just sizes 52 and 53 show
        // it.
        const bool scaleShown = size >= 52;
        SCOPED_TRACE(size);
        const std::filesystem::path shortFile = folder / ("short" + std::to_string(size) + ".acf");
        WriteBytes(shortFile, whole.substr(0, size));
        ConvolutionKernel kernel;
        // Marks the offsets, and the shown scale, with values no file here gives, so that a change
        // by the failed read would be noticed.
        kernel.offset = 0.5f;
        TKernelFields shown;
        shown.scale = shown.offset = "before";
        std::string reason;
        EXPECT_FALSE(ReadKernelFile(shortFile, kernel, &shown, &reason));
        EXPECT_EQ(reason, shortFile.string() + " is " + std::to_string(size) + " bytes; a kernel file holds 54");
        // Half a word does not count: 7 bytes show three values. The cap at 25 matters for sizes
        // 52 and 53, where the 26th word is the scale.
        const int valuesShown = static_cast<int>(std::min<std::size_t>(size / 2, 25));
        for (int i = 0; i < 25; ++i) {
            EXPECT_EQ(shown.values[i], i < valuesShown ? KernelToFields(DefaultOutputKernel()).values[i] : "") << i;
        }
        EXPECT_EQ(shown.scale, scaleShown ? "5" : "before");
        // 1 is what a new kernel starts with, so it shows that the scale was not touched.
        EXPECT_EQ(kernel.scale, scaleShown ? 5 : 1);
        EXPECT_EQ(shown.offset, "before");
        EXPECT_EQ(kernel.offset, 0.5f);
    }

    std::string reason;
    ConvolutionKernel kernel;
    // The fields are optional; a null pointer is passed for them here.
    EXPECT_FALSE(ReadKernelFile(folder / "missing.acf", kernel, nullptr, &reason));
    EXPECT_NE(reason.find((folder / "missing.acf").string()), std::string::npos) << reason;
    EXPECT_FALSE(ReadKernelFile(folder.path, kernel, nullptr, &reason));
    EXPECT_NE(reason.find(folder.path.string()), std::string::npos) << reason;
}

TEST_F(KernelFileTest, FailedWrite_ReturnsFalseAndKeepsTheOldFile)
{
    ASSERT_TRUE(WriteKernelFile(file, DefaultOutputKernel()));
    const std::string old = ReadBytes(file);
    std::string reason;
    // Uses the existing kernel file as if it were a folder, so the write fails whatever rights the
    // user has.
    EXPECT_FALSE(WriteKernelFile(file / "below.acf", ConvolutionKernel{}, &reason));  // ENOTDIR
    EXPECT_NE(reason.find("below.acf"), std::string::npos) << reason;
    // The old file stood in the way of the write and must still hold the same bytes.
    EXPECT_EQ(ReadBytes(file), old);
}

}  // namespace
}  // namespace plenvora
