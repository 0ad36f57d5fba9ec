// SPDX-License-Identifier: MIT
#include "Help.h"

#include <algorithm>
#include <string>

namespace kelmfilter {

namespace {

// Each line at most this long, so that it fits 80 columns.
constexpr size_t kWidth = 79;
// Where an option's text starts, after "  --name VALUE".
constexpr size_t kOptionColumn = 25;

// `text` in lines of whole words that end by kWidth; the first goes on after `line` (which it is
// added to), the others start with `indent` spaces.
std::string wrapped(std::string line, const std::string &text, size_t indent) {
    std::string out;
    bool lineHasWord = false;
    // Only a space separates words, and runs of spaces shrink to one. A newline in `text` would
    // stay inside its word and count towards its length. With `text` empty or all spaces the loop
    // is skipped and `line` comes back with just its newline.
    for (size_t start = text.find_first_not_of(' '); start != std::string::npos;
         start = text.find_first_not_of(' ', start)) {
        const size_t end = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, end - start);
        // The 1 is the space before the word: after 70 characters a word of 8 still fits (70 + 1 +
        // 8 = 79), one of 9 starts a new line. The first word of a line is not tested, so a word
        // too long for any line is put out whole, past kWidth, and is never split.
        if (lineHasWord && line.size() + 1 + word.size() > kWidth) {
            out += line + "\n";
            line = std::string(indent, ' ');
            lineHasWord = false;
        }
        // No space before a line's first word: the label or indent already there ends at the
        // column where text starts.
        line += (lineHasWord ? " " : "") + word;
        lineHasWord = true;
        // Moves to the space after the word, or to the end of `text`, where the next search finds
        // nothing and ends the loop.
        start = end;
    }
    return out + line + "\n";
}

// Joins the short and the long form, each with the value. Letter 'o', name "output" and value
// "DIR" give "-o DIR, --output DIR". A letter of 0 or a null name leaves out that form and the
// comma, and a null value leaves only the bare names.
std::string labelOf(const Option &option) {
    const std::string value = option.value != nullptr ? std::string(" ") + option.value : "";
    std::string label;
    if (option.letter != 0) label = std::string("-") + option.letter + value;
    if (option.letter != 0 && option.name != nullptr) label += ", ";
    if (option.name != nullptr) label += std::string("--") + option.name + value;
    return label;
}

// Prints a label column and a text column for each option, in the order of the vector. An empty
// vector prints nothing.
void printOptions(FILE *stream, const std::vector<Option> &options) {
    for (const Option &option : options) {
        std::string left = "  " + labelOf(option);
        // The 1 keeps a space between label and text. With the two leading spaces, a label of up
        // to 22 characters (24 in all) shares its line with the text; one of 23 gets a line of its
        // own and the text starts below it.
        if (left.size() + 1 > kOptionColumn) {
            std::fprintf(stream, "%s\n", left.c_str());
            left.clear();
        }
        // Pads a short label to the text column, or makes a blank one after clear(), so the text
        // lines up in both cases. Nothing is cut here, since `left` is shorter than the column by
        // now.
        left.resize(kOptionColumn, ' ');
        std::fputs(wrapped(left, option.help, kOptionColumn).c_str(), stream);
        // The choices are made by a call when the help is printed, and start on a line of their
        // own under the option's text.
        if (option.choices != nullptr)
            std::fputs(wrapped(std::string(kOptionColumn, ' '), option.choices(), kOptionColumn).c_str(), stream);
    }
}

// A paragraph of prose, wrapped.
void printParagraph(FILE *stream, const std::string &text) { std::fputs(wrapped("", text, 0).c_str(), stream); }

}  // namespace

// The command list and the options come from tables, so a new entry in either shows up by itself.
// The usage lines and the paragraphs are fixed text that has to be kept in step with the behaviour
// by hand.
void printOverview(FILE *stream, const std::vector<Option> &globals) {
    std::fprintf(stream,
                 "usage: kelmfilter [--plugin PATH] [--seed N] COMMAND [OPTIONS] IN OUT\n"
                 "       kelmfilter [--plugin PATH] [--seed N] COMMAND [OPTIONS] IN... -o DIR\n"
                 "       kelmfilter COMMAND --help\n"
                 "       kelmfilter [--plugin PATH] --version\n\n");
    printParagraph(stream,
                   "Runs a filter of KelmFiltersPlugin on PNG or JPEG pictures and writes PNG (RGB, or RGBA where "
                   "a pixel is not opaque) or JPEG. IN or OUT - is standard input or output: kelmfilter bwtv - - "
                   "< a.png > b.png. Damaged data (pixels lost or made up) and pictures past --max-pixels are "
                   "refused; a batch (-o DIR) runs on every processor. An input's format is told from its "
                   "content; an EXIF orientation is ignored (the pixels are taken as stored). OUT's format is "
                   "told from its name (.png, .jpg, .jpeg), and is PNG for -, a device or a FIFO unless --format "
                   "says otherwise. JPEG has no alpha: it is left out. OUT is replaced whole or not at all; a "
                   "symbolic link stays a link to the new picture, a device or a FIFO is written into.");
    std::fprintf(stream, "\n");
    printParagraph(stream,
                   "When a write fails (a full disk) or kelmfilter ends before it is done, OUT is as it was "
                   "and no partial file is left. A picture is written beside OUT into a file without a name "
                   "(O_TMPFILE) that takes OUT's place only once complete, so that even KILL leaves nothing, "
                   "unless it comes in the instant the complete file is being renamed to OUT. On a file system "
                   "without such files it is written under a hidden name (.OUT.tmp-XXXXXX), removed on an "
                   "error, on INT, TERM, HUP or PIPE, and by the batch when a worker is killed; kelmfilter "
                   "killed by KILL while it writes a picture in its own process (alone, or a batch run one "
                   "picture at a time) leaves it. A device or a FIFO is written into as the picture is made.");
    std::fprintf(stream, "\ncommands:\n");
    for (const Command &command : commands()) {
        std::string name = std::string("  ") + command.name;
        // resize() cuts as well as pads: after the two leading spaces a name has 12 columns, and
        // needs to be at most 11 long to keep a space before its summary.
        name.resize(14, ' ');
        std::fputs(wrapped(name, command.summary, 14).c_str(), stream);
    }
    std::fprintf(stream, "\noptions:\n");
    printOptions(stream, globals);
    std::fprintf(stream, "\n");
    printParagraph(stream,
                   "exit status: 0 done, 1 a file could not be read or written (or there was not enough memory "
                   "for it), 2 a bad command line, 3 the plugin could not be loaded or a primitive failed; for a "
                   "batch with failures, that of the first.");
}

// Builds the usage from the same option table that is printed below it, so the two cannot disagree
// on names or values.
void printCommandHelp(FILE *stream, const Command &command, const std::vector<Option> &globals) {
    // The usage breaks between options, never inside one.
    std::string usage = std::string("usage: kelmfilter ") + command.name;
    std::string lines;
    for (const Option &option : command.options) {
        // Here an option of a command needs both a name and a value, as neither may be null when
        // added to a string; labelOf() is more lenient. A letter is not shown in the usage.
        const std::string part = std::string(" [--") + option.name + " " + option.value + "]";
        if (usage.size() + part.size() > kWidth) {
            lines += usage + "\n";
            // Six spaces, and the space that `part` begins with, put the next option in column 7,
            // just under the text after "usage: ".
            usage = "      ";
        }
        usage += part;
    }
    std::fprintf(stream, "%s%s IN OUT\n       (or IN... -o DIR)\n\n", lines.c_str(), usage.c_str());
    printParagraph(stream, std::string(command.summary) + ".");
    printParagraph(stream, command.details);
    // Only the heading needs the test, as printOptions() prints nothing for a command without
    // options.
    if (!command.options.empty()) std::fprintf(stream, "\noptions of %s:\n", command.name);
    printOptions(stream, command.options);
    std::fprintf(stream, "\nexamples:\n");
    // Each example whole on its line, and what it does after it, or on the next line where both
    // would not fit.
    const std::string examples = command.examples;
    // Stepping past the newline ends the loop both ways: after a final newline `start` equals the
    // size, so no empty line is printed, and without one it is the size plus 1.
    for (size_t start = 0, end; start < examples.size(); start = end + 1) {
        end = std::min(examples.find('\n', start), examples.size());  // the last line may have no newline
        const std::string example = examples.substr(start, end - start);
        // The two spaces are part of the mark, so a # elsewhere in a command line is not taken for
        // the start of its explanation.
        const size_t comment = example.find("  # ");
        const std::string line = "  " + example;
        // An example without an explanation has no place to be broken and is printed whole,
        // however long. Otherwise the cut drops the two spaces before the #, and the second line
        // starts with the # itself.
        if (line.size() <= kWidth || comment == std::string::npos)
            std::fprintf(stream, "%s\n", line.c_str());
        else
            std::fprintf(stream, "  %s\n      %s\n", example.substr(0, comment).c_str(),
                         example.substr(comment + 2).c_str());
    }
    std::fprintf(stream, "\nglobal options:\n");
    printOptions(stream, globals);
}

}  // namespace kelmfilter
