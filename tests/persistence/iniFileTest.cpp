// Lenient reading and in-place rewriting of settings text.
#include "persistence/iniFile.h"

#include "core/limits.h"
#include "support/allocationWatch.h"
#include "support/tempFolder.h"

#include <gtest/gtest.h>

#include <random>

namespace plenvora {
namespace {

// Parses settings text from strings and files, reads values back and compares the text that would
// be saved. Reading is checked to be tolerant: names match in any case, and bad lines or
// unreadable files lead to defaults instead of errors. Writing is checked to change just the line
// concerned and to keep the rest, including lines the parser could not use. The last test also
// measures memory, so that an oversized file costs no more than its permitted head.
TEST(TIniFile, ValuesOfEachForm_ReadWithTheirRules)
{
    // Line ends are mixed on purpose, CR LF at first and then LF alone; neither may end up in a
    // value.
    const TIniFile ini = TIniFile::Parse(
        "[Numbers]\r\n"
        "decimal=42\r\n"
        "negative = -17 \r\n"
        "hex=0x64\r\n"
        "upperHex=0X1f\n"
        "word=abc\n"
        "empty=\n"
        "spaced  =  text with  inner blanks  \n"
        "[flags]\n"
        "on=1\n"
        "off=0\n"
        "five=5\n"
        "minus=-1\n"
        "junk=yes\n");
    // The two bool columns hold the results for a default of true and of false. They differ
    // exactly where the text is not a number or is missing, so that the default shows through.
    struct Case {
        const char* section;
        const char* key;
        int integer;  // ReadInteger with default 7
        bool boolDefaultOn;
        bool boolDefaultOff;
    };
    // Section and key names are given in other cases than in the text. Any number but zero reads
    // as true, also -17 and -1.
    const Case cases[] = {
        {"Numbers", "decimal", 42, true, true},
        {"numbers", "DECIMAL", 42, true, true},
        {"NUMBERS", "negative", -17, true, true},
        {"Numbers", "hex", 100, true, true},
        {"Numbers", "upperhex", 31, true, true},
        {"Numbers", "word", 7, true, false},
        {"Numbers", "empty", 7, true, false},
        {"Numbers", "missing", 7, true, false},
        {"Missing", "decimal", 7, true, false},
        {"Flags", "on", 1, true, true},
        {"Flags", "off", 0, false, false},
        {"Flags", "five", 5, true, true},
        {"Flags", "minus", -1, true, true},
        {"Flags", "junk", 7, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // The default 7 occurs nowhere as a value, so a 7 shows that the default was used.
        EXPECT_EQ(ini.ReadInteger(c.section, c.key, 7), c.integer);
        EXPECT_EQ(ini.ReadBool(c.section, c.key, true), c.boolDefaultOn);
        EXPECT_EQ(ini.ReadBool(c.section, c.key, false), c.boolDefaultOff);
    }
    // Blanks around the value go, those inside it stay.
    EXPECT_EQ(ini.ReadString("numbers", "Spaced", "-"), "text with  inner blanks");
    // An empty value is still a value for text, unlike for numbers, where it gives the default.
    EXPECT_EQ(ini.ReadString("Numbers", "empty", "default"), "");
    EXPECT_EQ(ini.ReadString("Numbers", "missing", "default"), "default");
}

TEST(TIniFile, LongText_IsCutBeforeAPartialCharacter)
{
    const std::string ascii(3000, 'a');
    // "é" is two bytes; 2046 ASCII bytes put its second byte at position 2047.
    const std::string accented = std::string(2046, 'b') + "\xC3\xA9" + "tail";
    const TIniFile ini = TIniFile::Parse("[S]\nascii=" + ascii + "\naccented=" + accented + "\n");
    EXPECT_EQ(ini.ReadString("S", "ascii", ""), ascii.substr(0, Limits::MaxSettingsText));
    // The cut falls between the two bytes of the accented letter, so the whole letter is dropped
    // and 2046 bytes remain.
    EXPECT_EQ(ini.ReadString("S", "accented", ""), std::string(2046, 'b'));
}

TEST(TIniFile, GarbageLines_AreSkippedAndEveryValidKeyLoads)
{
    // The key and its equals sign push the "long" line five bytes over the limit, so it is skipped
    // and the later "long=2" counts.
    const std::string text = std::string("orphan=1\n") +                 // before any section
                             "[Quality\n" +                              // unclosed: not a section
                             "[Quality]\n" +
                             "\x01\x02\xFF\xFE binary=9\n" +             // control bytes
                             std::string("nul\0key=3\n", 10) +
                             "gradient=0\n" +
                             "no equals sign here\n" +
                             "=5\n" +                                    // no key name
                             "long=" + std::string(TIniFile::MaxLineLength, '7') + "\n" +
                             "edge=1\n" +
                             "edge=0\n" +                                // duplicate: the first wins
                             "; comment=4\n" +
                             "\xEF\xBB\xBFnot=bom\n" +
                             "[Edge]\ntop=0\n" +
                             "[QUALITY]\n" +                             // the section again
                             "gradient=1\n" +
                             "long=2\n" +                                // the first readable "long"
                             "last=8";                                   // no final line break
    const TIniFile ini = TIniFile::Parse(text);
    // The section appears twice and the first "gradient" wins, even though the second is in the
    // repeated section.
    EXPECT_EQ(ini.ReadInteger("Quality", "gradient", -1), 0);
    EXPECT_EQ(ini.ReadInteger("Quality", "edge", -1), 1);
    EXPECT_EQ(ini.ReadInteger("Quality", "long", -1), 2);
    EXPECT_EQ(ini.ReadInteger("Quality", "last", -1), 8);
    EXPECT_EQ(ini.ReadInteger("Edge", "top", -1), 0);
    // The default -1 shows that none of these names became a key in the section.
    for (const char* key : {"orphan", "binary", "nul", "; comment", "not"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(ini.ReadInteger("Quality", key, -1), -1);
    }
    // What was not understood is still written back as it came.
    EXPECT_EQ(ini.Text(), text + "\n");
}

TEST(TIniFile, Writes_ReplaceInPlaceAppendToSectionOrAddSection)
{
    TIniFile ini = TIniFile::Parse(
        "; kept\r\n"
        "[Output]\r\n"
        "Tif = 1\r\n"
        "foreign=x\r\n"
        "\r\n"
        "[Other]\r\n"
        "a=b\r\n");
    // The key is found in any case, but the file's own spelling and the blank before the equals
    // sign stay: "Tif = 1" becomes "Tif =0".
    ini.WriteBool("output", "TIF", false);
    ini.WriteInteger("Output", "refCount", -12);
    // The line break in the value is written as a space; otherwise "break" would become a line of
    // its own on the next load.
    ini.WriteString("Directories", "avi", "/data/line\nbreak");
    ini.WriteString("Other", "c", "d");
    // CR LF comes out as LF. A new key goes after the section's last entry, before the blank line,
    // and a new section goes to the end after a blank line.
    EXPECT_EQ(ini.Text(),
              "; kept\n"
              "[Output]\n"
              "Tif =0\n"
              "foreign=x\n"
              "refCount=-12\n"
              "\n"
              "[Other]\n"
              "a=b\n"
              "c=d\n"
              "\n"
              "[Directories]\n"
              "avi=/data/line break\n");
}

TEST(TIniFile, RandomText_ParsesAndTakesWrites)
{
    // Bytes that make up sections, entries and garbage, so random text hits every line form.
    const std::string alphabet = std::string("[]=;\n\r\t xX0A1a") + std::string("\0\xFF", 2);
    // The fixed seed makes each round repeatable, and the trace prints the text that failed.
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 199, so empty text is covered too.
        std::string text(random() % 200, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        SCOPED_TRACE(::testing::PrintToString(text));
        TIniFile ini = TIniFile::Parse(text);
        const int before = ini.ReadInteger("a", "a", 12345);
        // Writing and parsing again must not change what is read, also when the key is absent and
        // both reads give 12345.
        EXPECT_EQ(TIniFile::Parse(ini.Text()).ReadInteger("a", "a", 12345), before);

        // The names are written in one case and read in the other, so the write must also find
        // entries already in the random text.
        ini.WriteInteger("A", "X", round);
        ini.WriteString("x", "a", "v");
        // Reads from the saved text, not from the object, to show that garbage around the new
        // entries does not hide them.
        const TIniFile reread = TIniFile::Parse(ini.Text());
        EXPECT_EQ(reread.ReadInteger("a", "x", -1), round);
        EXPECT_EQ(reread.ReadString("X", "A", ""), "v");
    }
}

TEST(TIniFile, Load_MissingDirectoryOrOversizedFile_IsLenient)
{
    TTempFolder folder;
    // A missing file and a directory both load as empty settings, without an exception.
    EXPECT_EQ(TIniFile::Load(folder / "missing.ini").Text(), "");
    EXPECT_EQ(TIniFile::Load(folder.path).Text(), "");

    const std::filesystem::path big = folder / "big.ini";
    // The line breaks alone fill the size limit, so "late" lies beyond it and must not be read.
    WriteBytes(big, "[S]\nfirst=1\n" + std::string(TIniFile::MaxFileBytes, '\n') + "[S]\nlate=1\n");
    const std::string head = ReadBytes(big).substr(0, TIniFile::MaxFileBytes);
    std::size_t parsingHead = 0;
    {
        // Measures what parsing the head alone needs. The block ends this watch before the second
        // one starts.
        testing::TAllocationWatch watch;
        const TIniFile parsed = TIniFile::Parse(head);
        parsingHead = watch.PeakBytes();
    }

    // However large the file, Load holds what the lines of its head need, and the head itself.
    std::filesystem::resize_file(big, std::uintmax_t{1} << 30);  // sparse
    testing::TAllocationWatch watch;
    const TIniFile ini = TIniFile::Load(big);
    EXPECT_EQ(ini.ReadInteger("S", "first", 0), 1);
    EXPECT_EQ(ini.ReadInteger("S", "late", 0), 0);
    // The file is now 1 GiB, so reading it whole would break this bound at once.
    EXPECT_LE(watch.PeakBytes(), parsingHead + testing::ReaderBudget(TIniFile::MaxFileBytes));
}

}  // namespace
}  // namespace plenvora
