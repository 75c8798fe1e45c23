// Command-line parsing and the --set option table.
#include "cliOptions.h"

#include "core/numberText.h"
#include "core/optionTable.h"

#include <algorithm>

namespace plenvora {
namespace {

// Splits text into lines of at most width characters, at blanks where it can.
std::vector<std::string> Wrap(const std::string& text, std::size_t width)
{
    // Fills lines greedily, word by word. The width must be at least 1, since with 0 the cutting
    // loop below would not shorten the word and would not end.
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        // For the last word this lands past the end of the text, which ends the loop.
        start = end + 1;
        while (word.size() > width) {  // only a word longer than the column is cut
            // The line gathered so far goes out first, so that the pieces of the long word follow
            // it in order. With width 16, a word of 40 characters gives two full lines, and the
            // remaining 8 characters go on as an ordinary word.
            if (!line.empty()) lines.push_back(std::move(line));
            // A string that was moved from has unspecified content, so it is cleared before it is
            // used again.
            line.clear();
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
        // The extra 1 is the blank that would join the word to the line.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(std::move(line));
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    // An empty text still gives one empty line, so a result has at least one element.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

TRect ParseRect(const std::string& text)
{
    TRect rect;
    // The pointers stand in the order in which the numbers are written, so one loop fills the four
    // edges.
    int* fields[] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        // The first three numbers end at a comma, the last one at the end of the text. For
        // "20,20,620" the search for the third comma fails and the usage error is thrown; in
        // "1,2,3,4,5" the last field is "4,5", which is not a whole number.
        const std::size_t comma = i < 3 ? text.find(',', start) : text.size();
        const auto number = comma == std::string::npos ? std::nullopt : ParseWholeNumber(text.substr(start, comma - start));
        if (!number || (i == 3 && comma != text.size())) {
            throw TUsageError("--reference-rect: expected LEFT,TOP,RIGHT,BOTTOM in window pixels, got \"" + text + "\"");
        }
        *fields[i] = *number;
        // A comma that was found lies inside the text, so the next start is at most the text's
        // length and substr accepts it, even when nothing follows the comma.
        start = comma + 1;
    }
    return rect;
}

}  // namespace

bool SetOption(ProcessingOptions& options, const std::string& name, const std::string& value)
{
    // The table entry does the parsing and the range check. It hands back a description of the
    // problem, or nothing when the value was taken, and the option's name is put before it here.
    const TOptionEntry* entry = FindOption(name);
    if (!entry) throw TUsageError("--set: unknown option \"" + name + "\" (see --help)");
    if (auto problem = entry->set(options, value)) throw TUsageError("--set " + name + ": " + *problem);
    // Tells the caller that the window size was chosen by hand, as opposed to being taken from the
    // first recording.
    return name == "imageWidth" || name == "imageHeight";
}

std::vector<std::string> SettableOptionNames()
{
    std::vector<std::string> names;
    // Reads the same table that SetOption searches, so the two agree on the names.
    for (const TOptionEntry& entry : OptionTable()) names.push_back(entry.name);
    return names;
}

std::string OptionHelpTable(int width)
{
    const ProcessingOptions defaults;
    // Starts at 4, the length of the heading "NAME", and grows to the longest option name.
    std::size_t nameWidth = 4;
    for (const TOptionEntry& entry : OptionTable()) nameWidth = std::max(nameWidth, entry.name.size());
    const std::size_t valuesWidth = 16;
    const std::size_t defaultWidth = 8;
    // The indent of 2, the three fixed columns and the gap of 2 after each of them. With a longest
    // name of 20 characters this is 52, which leaves 48 of 100 columns for the meaning.
    const std::size_t used = 2 + nameWidth + 2 + valuesWidth + 2 + defaultWidth + 2;
    // The comparison is made in signed numbers before the subtraction, which would wrap round for
    // a width smaller than used. The meaning column keeps at least 20 characters, so in a narrow
    // width the rows run over it.
    const std::size_t meaningWidth = width > static_cast<int>(used) + 20 ? static_cast<std::size_t>(width) - used : 20;
    auto row = [&](const std::string& name, const std::string& values, const std::string& value, const std::string& meaning) {
        // The name is put in unwrapped because its column is as wide as the longest name. The
        // other cells may take several lines.
        const std::vector<std::string> columns[] = {{name}, Wrap(values, valuesWidth), Wrap(value, defaultWidth), Wrap(meaning, meaningWidth)};
        const std::size_t widths[] = {nameWidth, valuesWidth, defaultWidth, 0};
        std::size_t lines = 0;
        // The cell with the most lines sets the height of the row.
        for (const auto& column : columns) lines = std::max(lines, column.size());
        std::string text;
        for (std::size_t l = 0; l < lines; ++l) {
            std::string line = "  ";
            for (std::size_t c = 0; c < 4; ++c) {
                // A column that has run out of lines gives an empty cell, which is still padded so
                // that the columns to its right stay aligned.
                const std::string cell = l < columns[c].size() ? columns[c][l] : "";
                line += cell;
                // Pads to the column width plus a gap of 2: a cell of 5 characters in a column of
                // 16 gets 13 blanks. The min keeps the unsigned subtraction from going below zero.
                // The last column needs no padding.
                if (c < 3) line.append(widths[c] - std::min(widths[c], cell.size()) + 2, ' ');
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            text += line + "\n";
        }
        return text;
    };
    // The headings go through the same function as the options, so they line up with them.
    std::string text = row("NAME", "VALUES", "DEFAULT", "MEANING");
    for (const TOptionEntry& entry : OptionTable()) {
        // The defaults are read from a freshly made ProcessingOptions, so the help follows a
        // change to them. An empty default is spelled out, since a blank cell would look like a
        // missing entry.
        const std::string value = entry.get(defaults);
        text += row(entry.name, entry.values, value.empty() ? "empty" : value, entry.meaning);
    }
    return text;
}

// Checks the values now, so that nothing is processed with a bad one.
static void CheckSets(const TCliRequest& request)
{
    // The values are tried on a throwaway set of options, in command-line order, and the first bad
    // one throws. The request keeps the texts themselves, so the caller still has to apply them
    // with SetOption.
    ProcessingOptions scratch;
    for (const auto& [name, text] : request.sets) SetOption(scratch, name, text);
}

TCliRequest ParseCommandLine(const std::vector<std::string>& args)
{
    // Works in two passes: the loop reads the arguments one by one and rejects malformed ones,
    // then the checks below look at the combination. Conflicts wait until the end because the
    // options may come in any order.
    TCliRequest request;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the value and moves i past it, so the loop does not read it a
        // second time. The argument is taken whatever it looks like: in "--output-dir --quiet" the
        // folder is "--quiet". The returned reference points into args, which stays unchanged
        // during parsing.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw TUsageError(a + ": a value is missing");
            return args[++i];
        };
        if (a == "--help" || a == "-h") request.help = true;
        else if (a == "--version") request.version = true;
        else if (a == "--quiet" || a == "-q") request.quiet = true;
        else if (a == "--timings") request.timings = true;
        else if (a == "--print-settings") request.printSettings = true;
        else if (a == "--fits") request.fits = true;
        else if (a == "--fits-subdirs") request.fitsSubdirs = value();
        else if (a == "--settings") request.settingsFile = value();
        else if (a == "--no-settings") request.noSettings = true;
        else if (a == "--kernel") request.kernel = value();
        else if (a == "--reference-kernel") request.referenceKernel = value();
        else if (a == "--reference-rect") request.referenceRect = ParseRect(value());
        else if (a == "--output-dir") request.outputDir = value();
        else if (a == "--reference-image") request.referenceImage = value();
        else if (a == "--memory-limit") request.sets.emplace_back("memoryLimit", value());
        else if (a == "--threads") {
            const std::string& text = value();
            const auto n = ParseWholeNumber(text);
            // The parse result is tested first, so *n is not read when the text is no whole
            // number. Zero is refused here because threads = 0 in the request means that the
            // option was not given.
            if (!n || *n < 1 || *n > 256) throw TUsageError("--threads: expected 1..256, got \"" + text + "\"");
            request.threads = *n;
        } else if (a == "--set") {
            const std::string& text = value();
            // Splits at the first "=", so a value may contain more of them: "a=b=c" sets a to
            // "b=c". An empty name is refused here, while an empty value is passed on for the
            // option itself to judge.
            const std::size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0) throw TUsageError("--set: expected NAME=VALUE, got \"" + text + "\"");
            request.sets.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        } else if (a == "--") {
            // After "--" the rest are recordings, even names that begin with "-". Advancing the
            // outer index uses up the arguments, so the outer loop ends as well.
            for (++i; i < args.size(); ++i) request.recordings.push_back(args[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            throw TUsageError("unknown option " + a + " (see --help)");
        } else {
            // A lone "-" also comes here, since the option test above asks for more than one
            // character.
            request.recordings.push_back(a);
        }
    }
    // Help and version need no recording, so they return before the combination checks. A
    // malformed argument anywhere on the line has already thrown by then.
    if (request.help || request.version) return request;
    // Printing the settings without recordings is a complete command. The --set values are still
    // checked, so that a bad one is reported and not printed.
    if (request.printSettings && request.recordings.empty() && !request.fitsSubdirs) {
        CheckSets(request);
        return request;
    }
    if (request.settingsFile && request.noSettings) throw TUsageError("--settings and --no-settings exclude each other");
    if (request.fitsSubdirs && !request.recordings.empty()) {
        throw TUsageError("--fits-subdirs takes its recordings from the folder; give no RECORDING");
    }
    // Recordings come either from the command line or from the subfolders, and one of the two must
    // be given.
    if (!request.fitsSubdirs && request.recordings.empty()) throw TUsageError("no recording given (see --help)");
    // Comes last, so a wrong combination of options is reported before a bad --set value.
    CheckSets(request);
    return request;
}

std::string HelpText()
{
    // The switches are written out by hand and must be kept in step with ParseCommandLine, whereas
    // the --set list is built from the option table and follows it by itself. It is laid out for
    // 100 columns whatever the terminal's width.
    return "Usage: plenvora-cli [options] RECORDING...\n"
           "Finds the planet in every frame, ranks the frames by sharpness, aligns the best ones and writes\n"
           "the raw and sharpened stacks (16-bit TIFF or PNG) and a quality report per recording.\n"
           "\n"
           "RECORDING                 uncompressed AVI movies (8-bit grey or 24-bit), processed in order;\n"
           "                          with --fits, folders each holding the 16-bit FITS frames of one recording\n"
           "  --fits                  the recordings are folders of FITS frames\n"
           "  --fits-subdirs DIR      every direct subfolder of DIR that holds FITS frames is a recording\n"
           "  --settings FILE         read the options from a settings file (Plenvora.ini form); by default the\n"
           "                          program's settings file is read when it exists (see FILES); it is never\n"
           "                          written\n"
           "  --no-settings           ignore the program's settings file\n"
           "  --set NAME=VALUE        set one option (repeatable); the names are listed below\n"
           "  --print-settings        print the settings in force (settings file and --set) in the settings\n"
           "                          file's form and exit; with recordings, print them and run the batch\n"
           "  --kernel FILE.acf       the sharpening kernel (default: the settings' output kernel file, else\n"
           "                          the built-in kernel)\n"
           "  --reference-kernel FILE.acf\n"
           "                          the kernel applied to the reference frame image\n"
           "  --reference-rect L,T,R,B\n"
           "                          the area, in window pixels, that the gradient quality and the alignment\n"
           "                          compare (default 20,20,W-21,H-21)\n"
           "  --output-dir DIR        where images and reports go (default: the folder of the first movie, the\n"
           "                          parent of the first FITS folder, or the --fits-subdirs folder)\n"
           "  --reference-image PATH  where the reference frame image is written (default:\n"
           "                          lastReferenceFrame.tif in the output folder)\n"
           "  --threads N             worker threads (default: all cores); results never depend on it\n"
           "  --memory-limit MB       same as --set memoryLimit=MB\n"
           "  --timings               print the wall time of every stage to stderr when the batch ends\n"
           "  --quiet                 print errors only\n"
           "  --help, --version\n"
           "\n"
           "Options for --set NAME=VALUE (booleans also as true or false):\n" +
           OptionHelpTable(100) +
           "\n"
           "FILES\n"
           "  Plenvora.ini beside the program when one exists there (a portable install), else\n"
           "  $XDG_CONFIG_HOME/plenvora/Plenvora.ini (default ~/.config/plenvora/Plenvora.ini).\n"
           "\n"
           "The analysis window is sized from the first recording's frames unless imageWidth or imageHeight\n"
           "is set. Ctrl-C stops the batch between frames; what was written stays.\n"
           "Exit status: 0 when every recording was processed, 1 when a failure ended the batch or a\n"
           "recording was skipped (reasons on stderr), 2 for a command line that cannot be run, 130 when\n"
           "stopped by Ctrl-C (143 by SIGTERM).\n";
}

}  // namespace plenvora
