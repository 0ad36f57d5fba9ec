// SPDX-License-Identifier: MIT
// kelmfilter end to end: PNG and JPEG files in, the built tool and library in a subprocess, PNG and
// JPEG files out.
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "ToolFixture.h"

namespace {

// ---- Reading: every kind of PNG becomes ARGB words (checked through `convert`, which calls no
// primitive), and words written come back as they were.

struct InputCase {
    // Googletest appends this to the test's name through the lambda at the suite's end, so it has
    // to be unique within the suite and made of letters, digits and underscores.
    const char *name;
    RawPng png;
    // The words row by row from the top left, 0xAARRGGBB, width times height of them. A picture
    // whose file carries no transparency is expected with alpha 255 in every word.
    std::vector<uint32_t> expected;
};
void PrintTo(const InputCase &c, std::ostream *os) { *os << c.name; }

class InputTest : public ToolTest, public ::testing::WithParamInterface<InputCase> {};

// Only the tool's reader and writer are at work here, since convert calls no primitive. The output
// is read back as words and compared exactly: PNG loses nothing, so a difference of one level
// already means that the conversion to ARGB changed.
TEST_P(InputTest, BecomesArgbWordsWithTheFilesAlphaOr255) {
    const InputCase &c = GetParam();
    writePng("in.png", c.png);
    runOrDie({"convert", "in.png", "out.png"});
    uint32_t width = 0, height = 0;
    // The sides are compared besides the words because the words alone do not tell the shape: a
    // 4x1 picture and a 1x4 picture hold the same list.
    EXPECT_EQ(readWords("out.png", &width, &height), c.expected);
    EXPECT_EQ(width, c.png.width);
    EXPECT_EQ(height, c.png.height);
}

// Pixel n holds the bytes 4n+1 to 4n+4, so a pixel put in the wrong place shows in its value: the
// first is R=1, G=2, B=3, A=4 and reads 0x04010203. At 3x3 the second and third of the seven
// interlace passes are empty, the first and fourth give one pixel, the fifth and sixth two, and
// the last the whole middle row. The reader has to cope with passes that bring no rows.
const RawPng kInterlaced{PNG_COLOR_TYPE_RGB_ALPHA, 8, 3, 3,
                         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                          19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36},
                         {}, {}, -1, true};

// Samples narrower than a byte are packed from the high bit down: 0xA0 at 1 bit is 1,0,1,0, white
// and black in turn, and 0x1B at 2 bits is the palette indices 0,1,2,3. A 16-bit sample is divided
// by 257 and rounded: 0x34FF is 13567, which gives 52.79 and so 0x35. A palette entry beyond the
// end of the alpha list is opaque, as entry 2 of palette8WithAlpha, and a transparent grey level
// loses its alpha but keeps its colour.
INSTANTIATE_TEST_SUITE_P(
    EveryColourType, InputTest,
    ::testing::Values(
        InputCase{"grey8", {PNG_COLOR_TYPE_GRAY, 8, 4, 1, {0x00, 0x80, 0xFF, 0x12}, {}, {}, -1, false},
                  {0xFF000000, 0xFF808080, 0xFFFFFFFF, 0xFF121212}},
        InputCase{"grey1", {PNG_COLOR_TYPE_GRAY, 1, 4, 1, {0xA0}, {}, {}, -1, false},
                  {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000}},
        InputCase{"greyWithTransparentLevel", {PNG_COLOR_TYPE_GRAY, 8, 3, 1, {0x10, 0x80, 0xF0}, {}, {}, 0x80, false},
                  {0xFF101010, 0x00808080, 0xFFF0F0F0}},
        // 16-bit samples are rounded to the nearest 8-bit value: 0x12FF is 18.92 of 255.
        InputCase{"grey16",
                  {PNG_COLOR_TYPE_GRAY, 16, 4, 1, {0x00, 0x00, 0xFF, 0xFF, 0x12, 0xFF, 0x80, 0x00}, {}, {}, -1, false},
                  {0xFF000000, 0xFFFFFFFF, 0xFF131313, 0xFF808080}},
        InputCase{"greyAlpha8", {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, 1, {0x40, 0x80, 0xFF, 0x00}, {}, {}, -1, false},
                  {0x80404040, 0x00FFFFFF}},
        InputCase{"greyAlpha16", {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 1, 1, {0xFF, 0xFF, 0x80, 0x00}, {}, {}, -1, false},
                  {0x80FFFFFF}},
        InputCase{"rgb8", {PNG_COLOR_TYPE_RGB, 8, 2, 1, {0x12, 0x34, 0x56, 0x00, 0x00, 0x01}, {}, {}, -1, false},
                  {0xFF123456, 0xFF000001}},
        InputCase{"rgb16", {PNG_COLOR_TYPE_RGB, 16, 1, 1, {0x12, 0x00, 0x34, 0xFF, 0xFF, 0xFF}, {}, {}, -1, false},
                  {0xFF1235FF}},
        InputCase{"rgba8", {PNG_COLOR_TYPE_RGB_ALPHA, 8, 2, 1, {1, 2, 3, 4, 0xFF, 0x00, 0x80, 0x00}, {}, {}, -1, false},
                  {0x04010203, 0x00FF0080}},
        InputCase{"rgba16",
                  {PNG_COLOR_TYPE_RGB_ALPHA, 16, 1, 1, {0x01, 0x01, 0x02, 0x02, 0xFE, 0xFE, 0x7F, 0x7F}, {}, {}, -1, false},
                  {0x7F0102FE}},
        InputCase{"palette8WithAlpha",
                  {PNG_COLOR_TYPE_PALETTE, 8, 4, 1, {0, 1, 2, 1}, {10, 20, 30, 40, 50, 60, 70, 80, 90}, {0x00, 0x80}, -1, false},
                  {0x000A141E, 0x8028323C, 0xFF46505A, 0x8028323C}},
        InputCase{"palette2",
                  {PNG_COLOR_TYPE_PALETTE, 2, 4, 1, {0x1B}, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}, {}, -1, false},
                  {0xFF010101, 0xFF020202, 0xFF030303, 0xFF040404}},
        InputCase{"interlacedRgba8", kInterlaced,
                  {0x04010203, 0x08050607, 0x0C090A0B, 0x100D0E0F, 0x14111213, 0x18151617, 0x1C191A1B, 0x201D1E1F,
                   0x24212223}}),
    [](const ::testing::TestParamInfo<InputCase> &info) { return info.param.name; });

TEST_F(ToolTest, ReadsPicturesWiderThanLibpngsDefaultLimit) {
    const uint32_t width = 1100000;  // libpng refuses more than a million a side unless told otherwise
    // One row is enough, as the limit is on a side and not on the area. With 1.1 million grey
    // bytes the file stays cheap to make and to convert.
    writePng("wide.png", {PNG_COLOR_TYPE_GRAY, 8, width, 1, std::vector<uint8_t>(width, 0x80), {}, {}, -1, false});
    runOrDie({"convert", "wide.png", "out.png"});
    // The simplified reader keeps libpng's limit, so look at the header: IHDR's width and height.
    const std::vector<uint8_t> bytes = readBytes("out.png");
    // The slice below takes bytes 16 to 23. Without this stop, a shorter file would have the
    // iterators run past the end of the vector.
    ASSERT_GT(bytes.size(), 24u);
    // The signature takes 8 bytes, and the length and type of the IHDR chunk 4 each, so the width
    // starts at byte 16 and the height at byte 20, high byte first. 1100000 is 0x0010C8E0.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 24),
              (std::vector<uint8_t>{0x00, 0x10, 0xC8, 0xE0, 0, 0, 0, 1}));
}

// The second conversion gives the tool a file of its own making. A writer that stored something
// its own reader takes differently could pass the first comparison, but not the second.
TEST_F(ToolTest, RoundTripKeepsEveryWordAlphaIncluded) {
    std::vector<uint32_t> words;
    uint32_t state = 12345;
    for (int i = 0; i < 13 * 7; ++i) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, bit 0 after two, which would
        // leave a pattern in the blue byte. Folding the high bits down breaks it up. The alpha
        // byte is left to vary as well, since the alpha has to survive too.
        words.push_back(state ^ (state >> 15));
    }
    words[0] = 0x00FFFFFF;  // colour under full transparency survives too
    // The filters write black as 0xFF000001. Convert must not do so: a word of 0, or one that
    // differs from black in the last bit, has to come back exactly as it was.
    words[1] = 0;
    words[2] = 0xFF000001;
    writeWords("in.png", 13, 7, words);
    runOrDie({"convert", "in.png", "once.png"});
    runOrDie({"convert", "once.png", "twice.png"});
    EXPECT_EQ(readWords("once.png"), words);
    EXPECT_EQ(readWords("twice.png"), words);
}

// ---- JPEG: read by content, whatever the name; written for .jpg, .jpeg or --format jpeg.

// A smooth picture, as photographs mostly are: JPEG at a high quality keeps it within a few levels.
std::vector<uint32_t> smoothPicture(uint32_t width, uint32_t height) {
    // Red rises from left to right from 40 to below 200, green falls from top to bottom from 200
    // to above 39, and blue rises along the diagonal from 60 to below 180. No channel leaves 0 to
    // 255, so the shifted parts cannot run into each other. At x = 20 of 40, red is 40 + 160 * 20
    // / 40 = 120.
    std::vector<uint32_t> words;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            words.push_back(0xFF000000u | (40 + 160 * x / width) << 16 | (200 - 160 * y / height) << 8 |
                            (60 + 120 * (x + y) / (width + height)));
    return words;
}

struct JpegInputCase {
    const char *name;
    int subsampling;  // TJSAMP_*
    int flags;
    // Read for the colour cases alone. A greyscale file has lost the colours, so its test compares
    // the channels with each other and the 0 given there plays no part.
    int tolerance;  // the largest channel difference from the picture compressed at quality 95
};
void PrintTo(const JpegInputCase &c, std::ostream *os) { *os << c.name; }

class JpegInputTest : public ToolTest, public ::testing::WithParamInterface<JpegInputCase> {};

// There are two measures. The tool's words must equal the fixture's own decoding of the same file
// exactly, and they must lie near the picture that was compressed, which would show an exchange of
// channels made alike by both decodings.
TEST_P(JpegInputTest, GivesTheWordsTurboJpegDecodes) {
    const JpegInputCase &c = GetParam();
    const std::vector<uint32_t> picture = smoothPicture(40, 24);
    // Named .png: the content decides.
    writeJpeg("photo.png", 40, 24, bgraBytes(picture), TJPF_BGRA, c.subsampling, 95, c.flags);
    runOrDie({"convert", "photo.png", "out.png"});
    uint32_t width = 0, height = 0;
    const std::vector<uint32_t> words = readWords("out.png", &width, &height);
    EXPECT_EQ(width, 40u);
    EXPECT_EQ(height, 24u);
    // Exact, although JPEG is lossy: the loss happened when photo.png was written, and both sides
    // decode those same bytes.
    EXPECT_EQ(words, readJpegWords("photo.png"));
    if (c.subsampling == TJSAMP_GRAY) {
        // The low 16 bits are green and blue, the 16 bits above the blue byte are red and green.
        // They are equal just when red equals green and green equals blue: 0xFF505050 gives 0x5050
        // twice, 0xFF505051 gives 0x5051 against 0x5050.
        for (uint32_t word : words) EXPECT_EQ(word & 0xFFFF, (word >> 8 & 0xFFFF)) << std::hex << word;
    } else {
        EXPECT_LE(largestChannelDifference(words, picture), c.tolerance);
    }
}

// With TJSAMP_420 the colour is stored at half the resolution both ways and spread out again in
// decoding, so that case is given 8 levels where full colour has 5. A progressive file holds the
// same coefficients in another order and keeps the tolerance of 5.
INSTANTIATE_TEST_SUITE_P(
    EveryKindOfJpeg, JpegInputTest,
    ::testing::Values(JpegInputCase{"fullColour", TJSAMP_444, 0, 5}, JpegInputCase{"halvedColour", TJSAMP_420, 0, 8},
                      JpegInputCase{"progressive", TJSAMP_444, TJFLAG_PROGRESSIVE, 5},
                      JpegInputCase{"greyscale", TJSAMP_GRAY, 0, 0}),
    [](const ::testing::TestParamInfo<JpegInputCase> &info) { return info.param.name; });

TEST_F(ToolTest, ReadsCmykJpegsAsTheirColours) {
    // Stored inverted, as Adobe's CMYK JPEGs are: 255 is no ink. No ink is white, full cyan is
    // 0x00FFFF, and black ink alone darkens every channel alike.
    struct Ink {
        uint8_t c, m, y, k;
        // The opaque ARGB word expected: a channel is its ink's byte times the black byte over
        // 255. Black at 51 with no other ink gives 255 * 51 / 255 = 51 = 0x33 in all three
        // channels.
        uint32_t word;
    };
    const std::vector<Ink> inks{{255, 255, 255, 255, 0xFFFFFFFF}, {0, 255, 255, 255, 0xFF00FFFF},
                                {255, 255, 0, 255, 0xFFFFFF00}, {255, 255, 255, 51, 0xFF333333}};
    for (const Ink &ink : inks) {
        SCOPED_TRACE(std::to_string(ink.c) + " " + std::to_string(ink.m) + " " + std::to_string(ink.y) + " " +
                     std::to_string(ink.k));
        std::vector<uint8_t> cmyk;
        // A flat picture keeps just the average of its blocks, so compression adds no ripples.
        // What is left is rounding, and a tolerance of 1 is enough below.
        for (int i = 0; i < 16 * 16; ++i) cmyk.insert(cmyk.end(), {ink.c, ink.m, ink.y, ink.k});
        writeJpeg("cmyk.jpg", 16, 16, cmyk, TJPF_CMYK, TJSAMP_444, 100);
        runOrDie({"convert", "cmyk.jpg", "out.png"});
        EXPECT_LE(largestChannelDifference(readWords("out.png"), std::vector<uint32_t>(256, ink.word)), 1);
    }
}

// The four outputs take the four ways to ask for JPEG: .jpg, an upper-case .JPEG, .jpeg, and
// --format for a name that tells nothing. They are then compared with the picture and with each
// other.
TEST_F(ToolTest, WritesJpegForItsNamesAndFormatAtTheQualityAsked) {
    const std::vector<uint32_t> picture = smoothPicture(64, 48);
    writeWords("in.png", 64, 48, picture);
    // The space before 95 is meant: a number may have spaces around it, and a quality is read by
    // the same rule.
    runOrDie({"convert", "--quality", " 95", "in.png", "a.jpg"});
    runOrDie({"convert", "in.png", "b.JPEG"});
    runOrDie({"convert", "--quality", "30", "in.png", "c.jpeg"});
    runOrDie({"convert", "--format", "jpeg", "in.png", "d.img"});
    uint32_t width = 0, height = 0;
    EXPECT_LE(largestChannelDifference(readJpegWords("a.jpg", &width, &height), picture), 5);
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 48u);
    EXPECT_LE(largestChannelDifference(readJpegWords("b.JPEG"), picture), 6);  // quality 90 by default
    EXPECT_LE(largestChannelDifference(readJpegWords("d.img"), picture), 6);
    // Size is the measure of quality 30, since a tolerance would tell little: coarser steps leave
    // fewer coefficients, hence a shorter file than the one at the default 90.
    EXPECT_LT(readBytes("c.jpeg").size(), readBytes("b.JPEG").size());
    // Neither file was given a quality, so both take the default. Equal bytes show that the choice
    // by name and the choice by --format lead to the same encoding.
    EXPECT_EQ(readBytes("d.img"), readBytes("b.JPEG"));
}

TEST_F(ToolTest, APngAndItsJpegAtQuality100GiveTheSameWordsWithinAFewLevels) {
    const std::vector<uint32_t> picture = smoothPicture(48, 40);
    writeWords("picture.png", 48, 40, picture);
    writeJpeg("picture.jpg", 48, 40, bgraBytes(picture), TJPF_BGRA, TJSAMP_444, 100);
    runOrDie({"convert", "picture.png", "from-png.png"});
    runOrDie({"convert", "picture.jpg", "from-jpeg.png"});
    // Two sources of one picture, one lossless and one JPEG at quality 100, must come out nearly
    // alike. A reader that exchanged channels or shifted rows for one of the formats would be far
    // beyond 3 levels here.
    EXPECT_LE(largestChannelDifference(readWords("from-png.png"), readWords("from-jpeg.png")), 3);
    // And back again: the tool's own JPEG at quality 100.
    runOrDie({"convert", "--quality", "100", "picture.png", "again.jpg"});
    runOrDie({"convert", "again.jpg", "again.png"});
    EXPECT_LE(largestChannelDifference(readWords("again.png"), picture), 3);
}

// JPEG has no alpha, so a pixel that subtract made transparent needs a colour. The background word
// is 0, whose colour is black, and black is what has to be seen in the decoded file.
TEST_F(ToolTest, SubtractWrittenAsJpegTurnsTransparentPixelsBlack) {
    REQUIRE_PRIMITIVE("backgroundSubstraction");
    // The left half matches the background and becomes transparent; the right half is kept.
    std::vector<uint32_t> frame, background;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            // The halves meet at x = 16, which is a block's edge whether colour is stored whole (8
            // pixels) or halved (16 pixels). So no block holds both colours, the edge causes no
            // ringing, and a tolerance of 3 can hold up to the border.
            frame.push_back(x < 16 ? 0xFF808080 : 0xFFF0F0F0);
            background.push_back(0xFF808080);
        }
    writeWords("frame.png", 32, 16, frame);
    writeWords("bg.png", 32, 16, background);
    runOrDie({"subtract", "--background", "bg.png", "frame.png", "out.jpg"});
    const std::vector<uint32_t> words = readJpegWords("out.jpg");
    ASSERT_EQ(words.size(), frame.size());
    std::vector<uint32_t> expected;
    // The frame itself tells which pixels were background: where it has the background's grey,
    // black is expected, and elsewhere the pixel's own word.
    for (uint32_t word : frame) expected.push_back(word == 0xFF808080 ? 0xFF000000 : word);
    EXPECT_LE(largestChannelDifference(words, expected), 3);
}

// ---- Outputs of every kind: a file replaced whole, a link followed, a FIFO or device written
// into, standard output.

// A picture and the words bwtv makes of it whatever rand() draws: luminance 0 is always black.
const std::vector<uint32_t> kDark(6, 0xFF000000);
// Black leaves the primitive as 0xFF000001 and not as 0xFF000000. This differs from kDark, so an
// output that was merely copied from the input, without the filter having run, cannot pass for the
// right one.
const std::vector<uint32_t> kDarkAfterBwtv(6, 0xFF000001);

// The new picture must take over the permissions of the file it replaces, and its owner where the
// test may set one. A file newly made beside the old one and moved over it would otherwise have
// the user's defaults.
TEST_F(ToolTest, AReplacedFileKeepsItsModeAndOwner) {
    REQUIRE_PRIMITIVE("oldBWTV");
    writeWords("in.png", 3, 2, kDark);
    writeBytes("out.png", {'o', 'l', 'd'});
    // 0640 is unlike what a usual umask leaves on a new file (0644 or 0600), so finding it again
    // means that it was carried over.
    ASSERT_EQ(chmod(path("out.png").c_str(), 0640), 0);
    // Giving a file to another user takes root's rights. Without them the owner is left out of the
    // test, and the mode is still checked.
    const bool asRoot = geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(chown(path("out.png").c_str(), 1234, 5678), 0);
    }
    runOrDie({"bwtv", "in.png", "out.png"});
    EXPECT_EQ(readWords("out.png"), kDarkAfterBwtv);
    struct stat status;
    ASSERT_EQ(stat(path("out.png").c_str(), &status), 0);
    // The mask takes off the file type that st_mode also holds, and keeps the nine permission bits
    // with the set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    if (asRoot) {
        EXPECT_EQ(status.st_uid, 1234u);
        EXPECT_EQ(status.st_gid, 5678u);
    }
    // The whole directory is listed, so that a temporary file left beside the output fails the
    // test.
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.png", "out.png"}));
}

// The output is named by a link, and the picture has to go to the file it leads to. Replacing the
// link itself would leave the old picture in its directory, and whoever reads it there would not
// see the new one.
TEST_F(ToolTest, ALinkStaysALinkToTheNewPicture) {
    REQUIRE_PRIMITIVE("oldBWTV");
    writeWords("in.png", 3, 2, kDark);
    std::filesystem::create_directory(path("pictures"));
    writeBytes("pictures/old.png", {'o', 'l', 'd'});
    std::filesystem::create_symlink("pictures/old.png", path("link.png"));
    std::filesystem::create_symlink("pictures/new.png", path("dangling.png"));  // its target is made
    runOrDie({"bwtv", "in.png", "link.png"});
    runOrDie({"bwtv", "in.png", "dangling.png"});
    for (const char *link : {"link.png", "dangling.png"})
        EXPECT_TRUE(std::filesystem::is_symlink(path(link))) << link;
    // The text of the link is compared, so it must stay relative as it was made. A link rewritten
    // with the absolute path would lead to the same file but break when the directory is moved.
    EXPECT_EQ(std::filesystem::read_symlink(path("link.png")), "pictures/old.png");
    EXPECT_EQ(readWords("pictures/old.png"), kDarkAfterBwtv);
    EXPECT_EQ(readWords("pictures/new.png"), kDarkAfterBwtv);
    // The temporary file would belong in the target's directory, not the link's, so this is the
    // place to look for one left over.
    EXPECT_EQ(entries("pictures"), (std::vector<std::string>{"new.png", "old.png"}));

    // A link whose name tells no format takes its target's.
    std::filesystem::create_symlink("pictures/photo.jpg", path("latest"));
    // The link has no ending and no --format is given, so .jpg can come from the target alone. Its
    // target does not exist before this run either.
    runOrDie({"bwtv", "in.png", "latest"});
    EXPECT_EQ(readJpegWords("pictures/photo.jpg").size(), kDark.size());
}

TEST_F(ToolTest, AFifoGetsThePictureFromItsReader) {
    REQUIRE_PRIMITIVE("oldBWTV");
    // Larger than a pipe holds, so that the tool has to wait for the reader.
    const uint32_t width = 400, height = 300;
    std::vector<uint32_t> noise;
    // The product wraps at 32 bits, and the shift drops its low byte, so the upper 24 bits become
    // the colour under an alpha of 255.
    for (uint32_t i = 0; i < width * height; ++i) noise.push_back(0xFF000000u | (i * 2654435761u >> 8));
    writeWords("in.png", width, height, noise);
    // The name "out" has no ending and no --format is given. For a FIFO that is no error: PNG is
    // what arrives, as the words read from received.png show.
    ASSERT_EQ(mkfifo(path("out").c_str(), 0600), 0);
    // The reader opens its end read-write, so that neither it nor the tool blocks in open(), and
    // stops once the tool has ended and nothing is left; at most 60 s in all.
    const int reader = open(path("out").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> toolEnded{false};
    std::vector<uint8_t> received;
    std::thread readerThread([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // Taken before the reading, not after it. If the tool ended between the last read and
            // a later look at the flag, bytes written in between would stay in the pipe; in this
            // order the pipe is emptied once more after the end was seen.
            const bool ended = toolEnded;
            pollfd wanted{reader, POLLIN, 0};
            // At most 50 ms, so that the flag and the deadline are looked at even while nothing
            // arrives. The reader holds a write end itself through O_RDWR, so the pipe never
            // reports an end of file, and the flag has to take its place.
            poll(&wanted, 1, 50);
            uint8_t buffer[65536];
            ssize_t got;
            while ((got = read(reader, buffer, sizeof buffer)) > 0) received.insert(received.end(), buffer, buffer + got);
            if (ended) return;
        }
    });
    const ToolRun run = this->run({"convert", "in.png", "out"});
    // Set only when run has returned, that is, when the tool can write no more. The reader then
    // drains what is left and stops, and the descriptor is closed after the join, since the thread
    // uses it until then.
    toolEnded = true;
    readerThread.join();
    close(reader);
    EXPECT_EQ(run.status, 0) << run.err;
    writeBytes("received.png", received);
    EXPECT_EQ(readWords("received.png"), noise);
    struct stat status;
    // The FIFO must still be there. A tool that wrote a temporary file and renamed it over the
    // output would have put a regular file in its place.
    ASSERT_EQ(lstat(path("out").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST_F(ToolTest, ASocketGetsThePictureOverAConnection) {
    REQUIRE_PRIMITIVE("oldBWTV");
    writeWords("in.png", 3, 2, kDark);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = path("out.png");
    // The path of a Unix socket has to fit in a small fixed array with its closing zero. A test
    // directory with a very long name stops here, before the copy below would write past the
    // array.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Binding makes the socket's file, out.png. From then on the name that the tool is given as
    // its output is a socket.
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    // Listening starts before the tool does, so a connection made at once is queued and not
    // refused, even if the thread has not yet reached accept.
    ASSERT_EQ(listen(listener, 1), 0);
    std::vector<uint8_t> received;
    std::thread receiver([&] {  // one connection, read to its end; at most 60 s of waiting for it
        pollfd wanted{listener, POLLIN, 0};
        // If the tool never connects, the thread gives up after a minute. The join below then
        // returns, and the test fails on the missing picture and does not hang.
        if (poll(&wanted, 1, 60000) != 1) return;
        const int connection = accept(listener, nullptr, nullptr);
        uint8_t buffer[65536];
        ssize_t got;
        while ((got = read(connection, buffer, sizeof buffer)) > 0) received.insert(received.end(), buffer, buffer + got);
        close(connection);
    });
    const ToolRun run = this->run({"bwtv", "in.png", "out.png"});
    // The thread reads until the tool's end of the connection is closed, so joining it here makes
    // sure that the picture has arrived whole before it is looked at.
    receiver.join();
    close(listener);
    EXPECT_EQ(run.status, 0) << run.err;
    writeBytes("received.png", received);
    EXPECT_EQ(readWords("received.png"), kDarkAfterBwtv);
}

TEST_F(ToolTest, AFullDeviceReportsTheErrorAndStaysADevice) {
    if (geteuid() != 0) GTEST_SKIP() << "mknod needs root";
    writeWords("in.png", 3, 2, kDark);
    ASSERT_EQ(mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << "the device of /dev/full";
    const ToolRun run = this->run({"convert", "in.png", "full"});
    EXPECT_EQ(run.status, 1);
    // The device takes the open and refuses the data, so the failure comes from writing. The tool
    // must notice it and pass on the system's reason, not end with status 0 after writing nowhere.
    EXPECT_EQ(run.err, "kelmfilter: full: cannot write: No space left on device\n");
    struct stat status;
    ASSERT_EQ(lstat(path("full").c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    // Neither a regular file in the device's place nor a temporary one beside it: a device has to
    // be written directly, as a rename would destroy it.
    EXPECT_EQ(entries(), (std::vector<std::string>{"full", "in.png"}));
}

// Covers both formats through the pipes, an input that is no picture, and a terminal at either
// end. Input is recognised by its content, and the output is PNG unless --format says otherwise,
// as "-" has no ending to tell it.
TEST_F(ToolTest, DashIsStandardInputAndOutput) {
    REQUIRE_PRIMITIVE("oldBWTV");
    writeWords("in.png", 3, 2, kDark);
    const ToolRun png = runWith({"bwtv", "-", "-"}, {"in.png"});
    EXPECT_EQ(png.status, 0) << png.err;
    writeBytes("png-out", std::vector<uint8_t>(png.out.begin(), png.out.end()));
    EXPECT_EQ(readWords("png-out"), kDarkAfterBwtv);

    writeJpeg("in.jpg", 3, 2, bgraBytes(kDark), TJPF_BGRA, TJSAMP_444, 95);
    const ToolRun jpeg = runWith({"convert", "--format", "jpeg", "-", "-"}, {"in.jpg"});
    EXPECT_EQ(jpeg.status, 0) << jpeg.err;
    writeBytes("jpeg-out", std::vector<uint8_t>(jpeg.out.begin(), jpeg.out.end()));
    // Exact equality after two JPEG encodings is possible because the picture is one flat black,
    // which comes through the compression unchanged.
    EXPECT_EQ(readJpegWords("jpeg-out"), kDark);

    writeBytes("text", {'h', 'i'});
    const ToolRun notAPicture = runWith({"convert", "-", "out.png"}, {"text"});
    EXPECT_EQ(notAPicture.status, 1);
    // Messages call the stream "standard input" where a file's name would stand, and the status is
    // 1, as for a file that is no picture.
    EXPECT_EQ(notAPicture.err, "kelmfilter: standard input: not a PNG or JPEG file\n");

    Streams terminal;
    terminal.input = "in.png";
    // The picture's bytes would fill the screen with rubbish, so this is refused as a mistake in
    // the command (status 2), although the input is good.
    terminal.outputIsATerminal = true;
    const ToolRun toTerminal = runWith({"convert", "-", "-"}, terminal);
    EXPECT_EQ(toTerminal.status, 2);
    EXPECT_EQ(toTerminal.err, "kelmfilter: standard output is a terminal, not a place for a picture: redirect it "
                              "(> out.png) or pipe it into a viewer (| display)\n");

    Streams typing;
    // Here the tool would wait for someone to type a PNG. It has to say so at once and not sit
    // there reading.
    typing.inputIsATerminal = true;
    const ToolRun fromTerminal = runWith({"convert", "-", "out.png"}, typing);
    EXPECT_EQ(fromTerminal.status, 2);
    EXPECT_EQ(fromTerminal.err, "kelmfilter: standard input is a terminal, not a picture: redirect it (< in.png) or "
                                "pipe a picture in\n");
}

// ---- The filters give the words the primitives define.

struct FilterCase {
    const char *name;
    const char *primitive;
    std::vector<std::string> arguments;  // command and options, before IN OUT
    // One size for the input, the background and the expected words alike.
    uint32_t width, height;
    std::vector<uint32_t> input;
    std::vector<uint32_t> background;  // written as bg.png when not empty
    std::vector<uint32_t> expected;
};
void PrintTo(const FilterCase &c, std::ostream *os) { *os << c.name; }

class FilterTest : public ToolTest, public ::testing::WithParamInterface<FilterCase> {};

// The arguments hold the command and its options, and the two file names are put at the end. Where
// an option needs a file, the case itself names bg.png, which is written beforehand.
TEST_P(FilterTest, GivesTheKnownWords) {
    const FilterCase &c = GetParam();
    REQUIRE_PRIMITIVE(c.primitive);
    writeWords("in.png", c.width, c.height, c.input);
    if (!c.background.empty()) writeWords("bg.png", c.width, c.height, c.background);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"in.png", "out.png"});
    runOrDie(arguments);
    EXPECT_EQ(readWords("out.png"), c.expected);
}

// The red value names the pixel's place: pixel n, counted from 0, has 0x10 * (n + 1). A result can
// so be traced back to the pixel it was taken from, as 0x50 is the middle one.
const std::vector<uint32_t> kRedRamp3x3{0xFF100000, 0xFF200000, 0xFF300000, 0xFF400000, 0xFF500000,
                                        0xFF600000, 0xFF700000, 0xFF800000, 0xFF900000};

// The expected words were worked out by hand, so a case can be followed on paper. With the single
// weight at the upper left, the last pixel takes the middle one, 0x50; the first pixel of the
// bottom row has its neighbour outside the picture and takes the edge pixel above it, 0x40. For
// subtract, 0.05 * 768 is 38.4, between the distances 30 and 48. With threshold 0 an identical
// pixel still counts as background, so a distance equal to the threshold is removed.
INSTANTIATE_TEST_SUITE_P(
    EveryFilter, FilterTest,
    ::testing::Values(
        // Contrast 0 maps channels above 128 one lower; transparent becomes black.
        FilterCase{"adjustNeutral", "adjustBrightnessAndContrast", {"adjust", "--brightness", "0", "--contrast", "0"},
                   2, 2, {0xFFFFFFFF, 0, 0x12345678, 0xFF102030}, {},
                   {0xFFFEFEFE, 0xFF000001, 0xFF345678, 0xFF102030}},
        // Contrast -1 makes every channel 128 first; brightness 0.25 then adds 64.
        FilterCase{"adjustContrastBeforeBrightness", "adjustBrightnessAndContrast",
                   {"adjust", "--contrast", "-1", "--brightness", "0.25"}, 3, 1, {0xFF000001, 0x12345678, 0xFFFFFFFF},
                   {}, {0xFFC0C0C0, 0xFFC0C0C0, 0xFFC0C0C0}},
        // Values beyond -1..1 reach the primitive, which takes them as 1.
        FilterCase{"adjustBeyondRange", "adjustBrightnessAndContrast", {"adjust", "--brightness=5"}, 2, 1,
                   {0xFF000001, 0x12345678}, {}, {0xFFFFFFFF, 0xFFFFFFFF}},
        FilterCase{"adjustRgbRedOnly", "adjustRBGBrightnessAndContrast",
                   {"adjust-rgb", "--brightness", "0.25,0,0", "--contrast", "-1,0,0"}, 3, 1,
                   {0xFF102030, 0, 0xFFFFFFFF}, {}, {0xFFC02030, 0xFFC00000, 0xFFC0FEFE}},
        // Spaces around a number, and around the commas of a list, are allowed alike.
        FilterCase{"adjustNumberWithSpaces", "adjustBrightnessAndContrast",
                   {"adjust", "--contrast", " -1", "--brightness", "0.25 "}, 1, 1, {0xFF000001}, {}, {0xFFC0C0C0}},
        FilterCase{"adjustRgbListWithSpacesAroundCommas", "adjustRBGBrightnessAndContrast",
                   {"adjust-rgb", "--brightness", "0.25 , 0,0", "--contrast", " -1, 0 ,0 "}, 3, 1,
                   {0xFF102030, 0, 0xFFFFFFFF}, {}, {0xFFC02030, 0xFFC00000, 0xFFC0FEFE}},
        FilterCase{"adjustRgbChannelOrder", "adjustRBGBrightnessAndContrast",
                   {"adjust-rgb", "--brightness", "0.5,0,-0.5"}, 1, 1, {0xFF808080}, {}, {0xFFFF8000}},
        // Identity: red and green kept, a blue byte of 1 reads 0, all-zero channels give black.
        FilterCase{"convolveIdentity3x3", "matrix3X3Multiplication", {"convolve", "--matrix", "0 0 0 0 1 0 0 0 0"}, 2,
                   2, {0xFF102030, 0x80112233, 0xFFABCD01, 0}, {}, {0xFF102030, 0xFF112233, 0xFFABCD00, 0xFF000001}},
        FilterCase{"convolveIdentity5x5", "matrix5X5Multiplication",
                   {"convolve", "--matrix", "0,0,0,0,0, 0,0,0,0,0, 0,0,1,0,0, 0,0,0,0,0, 0,0,0,0,0"}, 2, 2,
                   {0xFF102030, 0x80112233, 0xFFABCD01, 0}, {}, {0xFF102030, 0xFF112233, 0xFFABCD00, 0xFF000001}},
        // Element 0 weighs the upper-left neighbour, edges repeat, and the result goes to a
        // separate picture: filtering in place would give (2,2) the already-moved 0x10, not 0x50.
        FilterCase{"convolveUpperLeftIntoSeparatePicture", "matrix3X3Multiplication",
                   {"convolve", "--matrix", "1 0 0 0 0 0 0 0 0"}, 3, 3, kRedRamp3x3, {},
                   {0xFF100000, 0xFF100000, 0xFF200000, 0xFF100000, 0xFF100000, 0xFF200000, 0xFF400000, 0xFF400000,
                    0xFF500000}},
        // (channel + bias) / koef: (0x10 + 20) / 2 = 0x12, (0x20 + 20) / 2 = 0x1A, (0x30 + 20) / 2 = 0x22.
        FilterCase{"convolveKoefAndBias", "matrix3X3Multiplication",
                   {"convolve", "--matrix", "0 0 0 0 1 0 0 0 0", "--koef", "2", "--bias", "20"}, 1, 1, {0xFF102030},
                   {}, {0xFF121A22}},
        FilterCase{"subtractIdenticalBackground", "backgroundSubstraction",
                   {"subtract", "--background", "bg.png", "--threshold", "0"}, 2, 2,
                   {0xFF102030, 0x80FFFFFF, 0, 0xFF000001}, {0xFF102030, 0x80FFFFFF, 0, 0xFF000001}, {0, 0, 0, 0}},
        // Distances from black: 765/768 and 48/768 exceed 0.05, 30/768 does not. Kept pixels keep alpha.
        FilterCase{"subtractKeepsWhatDiffers", "backgroundSubstraction",
                   {"subtract", "--background", "bg.png", "--threshold", "0.05"}, 2, 2,
                   {0xFF000000, 0x80FFFFFF, 0xFF0A0A0A, 0xFF101010}, {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000},
                   {0, 0x80FFFFFF, 0, 0xFF101010}},
        FilterCase{"meltOfIntensityZeroChangesNothing", "melt", {"melt", "--intensity", "0"}, 2, 2,
                   {0x12345678, 0, 0xFFFFFFFF, 0x80808080}, {}, {0x12345678, 0, 0xFFFFFFFF, 0x80808080}},
        FilterCase{"bwtvTurnsLuminanceZeroBlack", "oldBWTV", {"bwtv"}, 2, 2, {0, 0xFF000000, 0xFF000001, 0x7F000001},
                   {}, {0xFF000001, 0xFF000001, 0xFF000001, 0xFF000001}}),
    [](const ::testing::TestParamInfo<FilterCase> &info) { return info.param.name; });

// On a flat area a convolution sees the same value nine or 25 times, so the result depends on the
// sum of the weights, the divisor and the bias alone. A wrong weight in a preset shows here when
// it changes that sum.
TEST_F(ToolTest, PresetsKeepFlatAreasAsTheirWeightsPromise) {
    struct Expectation {
        const char *preset;
        uint32_t word;
    };
    // Blurs and sharpens keep a flat colour; edges find none; embossing puts it at mid grey.
    const std::vector<Expectation> expectations{
        {"blur", 0xFF604020},     {"blur5", 0xFF604020},   {"sharpen", 0xFF604020}, {"sharpen5", 0xFF604020},
        {"edges", 0xFF000001},    {"edges5", 0xFF000001},  {"emboss", 0xFF808080},  {"emboss5", 0xFF808080},
    };
    writeWords("flat.png", 6, 6, std::vector<uint32_t>(36, 0xFF604020));
    for (const Expectation &expectation : expectations) {
        SCOPED_TRACE(expectation.preset);
        // The 5x5 presets are the ones whose name ends in 5, and the name so tells which primitive
        // the preset needs. A new preset has to keep to this.
        const bool is5x5 = std::string(expectation.preset).back() == '5';
        // The skip leaves the whole test, not just this preset: the ones after it in the list are
        // not run.
        if (!pluginHasPrimitive(is5x5 ? "matrix5X5Multiplication" : "matrix3X3Multiplication")) GTEST_SKIP();
        runOrDie({"convolve", "--preset", expectation.preset, "flat.png", "out.png"});
        // All 36 pixels are compared, those at the border too. They keep the colour because the
        // edge pixels are repeated outwards; with zeros outside, the border would come out darker.
        EXPECT_EQ(readWords("out.png"), std::vector<uint32_t>(36, expectation.word));
    }
}

// ---- Random effects: --seed is the only thing that starts rand() before the first pixel.

TEST_F(ToolTest, SeedMakesBwtvAndColortvTheDrawsOfSrand) {
    // Luminance of 0xFF808080 is exactly 0.5, and each channel is 128.
    writeWords("grey.png", 8, 8, std::vector<uint32_t>(64, 0xFF808080));
    // The seed stands before the command here and after it in the next line: being a global
    // option, it is accepted in both places.
    runOrDie({"--seed", "7", "bwtv", "grey.png", "bw.png"});
    runOrDie({"colortv", "--seed", "9", "grey.png", "colour.png"});

    // The test draws from rand() in its own process and expects the tool to have drawn the same
    // numbers. That needs the seed to be set once, and no other draw between it and the first
    // pixel.
    std::srand(7);
    std::vector<uint32_t> expectedBw;
    // One draw for a pixel, in the order of the rows, scaled to 0 to 1 by the largest value of
    // rand(). White comes where the draw lies strictly below the luminance 0.5. An extra draw
    // anywhere would shift the rest of the picture.
    for (int i = 0; i < 64; ++i) expectedBw.push_back(std::rand() / 2147483647.0 < 0.5 ? 0xFFFFFFFF : 0xFF000001);
    EXPECT_EQ(readWords("bw.png"), expectedBw);

    std::srand(9);
    std::vector<uint32_t> expectedColour;
    // Three draws for a pixel, red first, then green and blue. The draw scaled to 255 loses its
    // fraction before it is compared with the channel: half of the range gives 127.5, then 127,
    // which is below 128 and lights the channel.
    for (int i = 0; i < 64; ++i) {
        uint32_t word = 0xFF000000;
        for (int shift : {16, 8, 0})
            if (int(std::rand() / 2147483647.0 * 255.0) < 128) word |= 0xFFu << shift;
        // A pixel with no channel lit is black, and black is again written as 0xFF000001.
        expectedColour.push_back(word == 0xFF000000 ? 0xFF000001 : word);
    }
    EXPECT_EQ(readWords("colour.png"), expectedColour);
}

TEST_F(ToolTest, MeltWithASeedRepeatsAndOnlyMovesPixels) {
    std::vector<uint32_t> words;  // bright rows above dark ones, so that much sinks
    // The 256 greys are all different, from 255 at the top left down to 0 at the bottom right. So
    // the comparison of the sorted words below notices a single pixel lost or written twice.
    for (int i = 0; i < 16 * 16; ++i) words.push_back(0xFF000000 | uint32_t(255 - i) * 0x010101u);
    writeWords("in.png", 16, 16, words);
    runOrDie({"melt", "--intensity", "3", "--seed", "5", "in.png", "a.png"});
    runOrDie({"melt", "--intensity", "3", "--seed", "5", "in.png", "b.png"});
    const std::vector<uint32_t> melted = readWords("a.png");
    EXPECT_EQ(readWords("b.png"), melted);
    // Without this, a melt that did nothing would pass: its two runs would agree, and its pixels
    // would be the same ones.
    EXPECT_NE(melted, words);
    // Sorting takes the places away and leaves which words there are and how often. Equal lists
    // mean that pixels were exchanged, and that no colour was mixed or made up.
    std::vector<uint32_t> sortedIn = words, sortedOut = melted;
    std::sort(sortedIn.begin(), sortedIn.end());
    std::sort(sortedOut.begin(), sortedOut.end());
    EXPECT_EQ(sortedOut, sortedIn);
}

// ---- Batches.

TEST_F(ToolTest, BatchWritesEachInputIntoTheDirectoryAndReportsTheWork) {
    // Luminance 0 in four spellings: transparent, opaque, and with the blue byte at 1 under full
    // and half alpha. Whatever is drawn, bwtv makes all of them black, so no seed is needed.
    const std::vector<uint32_t> dark{0, 0xFF000000, 0xFF000001, 0x7F000001};
    std::filesystem::create_directory(path("frames"));
    for (const char *name : {"a.png", "frames/b.png", "c.png"}) writeWords(name, 2, 2, dark);
    // Neither out nor out/new exists yet, and the batch has to make both. The input in frames/
    // goes there under its last name alone, without its directory.
    const ToolRun run = runOrDie({"bwtv", "a.png", "frames/b.png", "c.png", "-o", "out/new"});
    EXPECT_EQ(entries("out/new"), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    for (const char *name : {"out/new/a.png", "out/new/b.png", "out/new/c.png"})
        EXPECT_EQ(readWords(name), std::vector<uint32_t>(4, 0xFF000001)) << name;
    // The rate of the wall clock first, reading and writing included; the filter's own after it, from
    // the processor time spent in it.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("kelmfilter: 3 pictures done, 0\\.00 megapixels in [0-9.]+ s, "
                                                     "[0-9.]+ megapixels/s with [1-3] workers? \\(oldBWTV alone: "
                                                     "([0-9.]+ s of processor time, [0-9.]+ megapixels per "
                                                     "processor-second|too fast to time)\\)\n")))
        << run.out;
    // A note to users of scripts: the summary goes to standard output, and standard error stays
    // empty when nothing is wrong.
    EXPECT_EQ(run.err, "") << "no progress bar when stderr is not a terminal";
}

// Pictures read from pipes (as from <(command)) are read once, by their workers: the batch sizes
// itself by the regular files' headers only. Each FIFO is fed to its first reader, and any later
// reader gets an empty stream at once rather than waiting for ever.
TEST_F(ToolTest, ABatchReadsEachPipeOnceByDefault) {
    std::filesystem::create_directory(path("pipes"));
    // Two different pictures, so that pipes taken for one another would show in the outputs as
    // well.
    std::vector<std::vector<uint32_t>> pictures{kDark, {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0, 0xFF000001, 0xFFFFFFFF}};
    std::vector<std::string> arguments{"convert"};
    for (size_t p = 0; p < pictures.size(); ++p) {
        const std::string name = "p" + std::to_string(p) + ".png";
        writeWords(name, 3, 2, pictures[p]);
        ASSERT_EQ(mkfifo(path("pipes/" + name).c_str(), 0600), 0);
        arguments.push_back(path("pipes/" + name));
    }
    arguments.insert(arguments.end(), {"-o", "out"});
    // Ends the feeders: they go on offering their pipe after the first reader, and without this
    // they would do so until the deadline.
    std::atomic<bool> toolEnded{false};
    std::vector<std::thread> feeders;
    for (size_t p = 0; p < pictures.size(); ++p)
        feeders.emplace_back([&, p] {
            const std::string name = "p" + std::to_string(p) + ".png";
            const std::vector<uint8_t> bytes = readBytes(name);
            bool fed = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!toolEnded && std::chrono::steady_clock::now() < deadline) {
                // Opening a FIFO for writing without blocking fails while no one has it open for
                // reading. The loop so tries again every 5 ms, and a feeder never sits in open()
                // when the tool does not come.
                const int fd = open(path("pipes/" + name).c_str(), O_WRONLY | O_NONBLOCK);  // only with a reader
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                // Back to a blocking descriptor: the writes shall wait when the pipe is full, and
                // not fail half-way through the picture.
                fcntl(fd, F_SETFL, 0);
                // Runs for the first reader only. For a later one the flag is already set, nothing
                // is written, and the close below gives it an empty stream. So a tool that opened
                // the pipe once for the header and again for the picture would fail this test.
                for (size_t written = 0; !fed && written < bytes.size();) {
                    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
                    if (n <= 0) break;
                    written += size_t(n);
                }
                fed = true;
                close(fd);
            }
        });
    const ToolRun run = this->run(arguments);
    toolEnded = true;
    for (std::thread &feeder : feeders) feeder.join();
    EXPECT_EQ(run.status, 0) << run.err;
    // Output names are taken from the pipes' own names, as with regular files, and p0.png and
    // p1.png have to hold their own pictures.
    for (size_t p = 0; p < pictures.size(); ++p) {
        const std::string name = "out/p" + std::to_string(p) + ".png";
        EXPECT_EQ(readWords(name), pictures[p]) << name;
    }
}

// Each picture that fails is reported on its own line, naming it; the others are still done, unless
// --stop-on-error stops at the first.
struct BatchCase {
    const char *name;
    std::vector<std::string> arguments;
    int status;
    // The whole of standard error, line for line. It is compared exactly, so it also shows that no
    // further message was printed and in which order the messages came.
    const char *err;
    std::vector<std::string> written;  // in out/
    const char *closing;  // stdout up to the timing, or "" for nothing
    // The primitive that the command calls, which the plugin under test must have for the case to
    // make sense.
    const char *primitive;
};
void PrintTo(const BatchCase &c, std::ostream *os) { *os << c.name; }

class BatchTest : public ToolTest, public ::testing::WithParamInterface<BatchCase> {};

// One set of files serves all the cases: two good pictures, one that is no picture, one of another
// size, and a good one whose name has no ending. Each case picks from them by its arguments.
TEST_P(BatchTest, ReportsEachFailureAndCountsThem) {
    const BatchCase &c = GetParam();
    REQUIRE_PRIMITIVE(c.primitive);
    writeWords("a.png", 1, 1, {0xFF000001});
    writeBytes("b.png", {'n', 'o'});
    writeWords("c.png", 1, 1, {0xFF000001});
    writeWords("wide.png", 2, 1, {0xFF000001, 0xFF000001});
    writeWords("notes", 1, 1, {0xFF000001});
    const ToolRun run = this->run(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    // Compares the full listing of out/, so that a partial or temporary file of the failed picture
    // is noticed as well as a missing good one.
    EXPECT_EQ(entries("out"), c.written);
    // Only the start of standard output can be compared, because the seconds and the rate after it
    // differ from run to run.
    EXPECT_EQ(run.out.substr(0, std::string(c.closing).size()), c.closing) << run.out;
    // An empty text is the start of anything, so the comparison above says nothing in that case.
    // Here the output has to be empty itself.
    if (std::string(c.closing).empty()) {
        EXPECT_EQ(run.out, "");
    }
    for (const std::string &name : c.written) EXPECT_EQ(readWords("out/" + name).size(), 1u) << name;
}

// The counts done, failed and not run add up to the number of inputs, as 1 + 1 + 1 for three when
// the batch stops early. The exit status follows the kind of failure: 1 for a picture that cannot
// be used, 2 for a name from which no format can be told. With two failures, the lines come in the
// order of the inputs.
INSTANTIATE_TEST_SUITE_P(
    WithBadPictures, BatchTest,
    ::testing::Values(
        BatchCase{"goesOnPastABadPicture", {"bwtv", "a.png", "b.png", "c.png", "-o", "out"}, 1,
                  "kelmfilter: b.png: not a PNG or JPEG file\n", {"a.png", "c.png"},
                  "kelmfilter: 2 pictures done, 1 failed, 0.00 megapixels in ", "oldBWTV"},
        BatchCase{"goesOnPastANameWithoutAFormat", {"bwtv", "a.png", "notes", "c.png", "-o", "out"}, 2,
                  "kelmfilter: notes: out/notes: cannot tell the format from the name: end it in .png, .jpg or "
                  ".jpeg, or give --format png|jpeg\n",
                  {"a.png", "c.png"}, "kelmfilter: 2 pictures done, 1 failed, 0.00 megapixels in ", "oldBWTV"},
        // What was written so far is complete, and the count says that the rest was not run.
        BatchCase{"stopsAtTheFirstWhenTold", {"bwtv", "--stop-on-error", "a.png", "b.png", "c.png", "-o", "out"}, 1,
                  "kelmfilter: b.png: not a PNG or JPEG file\n", {"a.png"},
                  "kelmfilter: 1 picture done, 1 failed, 1 not run, 0.00 megapixels in ", "oldBWTV"},
        // The picture that does not fit is named, not the background.
        BatchCase{"namesThePictureOfAnotherSizeThanTheBackground",
                  {"subtract", "--background", "a.png", "a.png", "wide.png", "b.png", "c.png", "-o", "out"}, 1,
                  "kelmfilter: wide.png: the picture is 2x1, the background a.png 1x1\n"
                  "kelmfilter: b.png: not a PNG or JPEG file\n",
                  {"a.png", "c.png"}, "kelmfilter: 2 pictures done, 2 failed, 0.00 megapixels in ",
                  "backgroundSubstraction"}),
    [](const ::testing::TestParamInfo<BatchCase> &info) { return info.param.name; });

// Both inputs end in x.png, and the directory is flat, so the second would silently replace the
// first. The clash is found before any work begins: not even the directory is made.
TEST_F(ToolTest, BatchRefusesInputsThatWouldOverwriteEachOther) {
    std::filesystem::create_directory(path("left"));
    std::filesystem::create_directory(path("right"));
    writeWords("left/x.png", 1, 1, {0xFF000001});
    writeWords("right/x.png", 1, 1, {0xFF000001});
    const ToolRun run = this->run({"bwtv", "left/x.png", "right/x.png", "-o", "out"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kelmfilter: left/x.png and right/x.png would both be written to out/x.png\n");
    EXPECT_FALSE(std::filesystem::exists(path("out")));
}

// Noise of `seed`: pictures in which every draw of the random filters shows.
std::vector<uint32_t> noise(uint32_t count, uint32_t seed) {
    // The seed shifts the sequence: pixel i of seed k + 1 is pixel i + 1 of seed k. Pictures of
    // neighbouring seeds differ nearly everywhere, and the same arguments give the same picture in
    // any test.
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < count; ++i) words.push_back(0xFF000000u | ((i + seed) * 2654435761u >> 8));
    return words;
}

TEST_F(ToolTest, ABatchGivesTheSameFilesWithAnyNumberOfWorkersAndSeedsEachPictureByItsPlace) {
    std::vector<std::string> inputs;
    for (uint32_t k = 0; k < 6; ++k) {
        inputs.push_back("p" + std::to_string(k) + ".png");
        writeWords(inputs.back(), 24, 16, noise(24 * 16, k));
    }
    writeBytes("bad.png", {'n', 'o'});
    // The bad file sits in the middle at place 2 and moves p2 to p5 one place on. If failed
    // pictures did not count, the pictures after it would be drawn with other seeds than expected
    // below.
    inputs.insert(inputs.begin() + 2, "bad.png");
    for (const std::vector<std::string> &filter :
         {std::vector<std::string>{"bwtv"}, {"colortv"}, {"melt", "--intensity", "3"}}) {
        if (!pluginHasPrimitive(filter[0] == "bwtv" ? "oldBWTV" : filter[0] == "colortv" ? "oldColorTV" : "melt"))
            continue;
        SCOPED_TRACE(filter[0]);
        std::vector<std::string> errors;
        for (const char *jobs : {"1", "4"}) {
            std::vector<std::string> arguments{"--seed", "11"};
            arguments.insert(arguments.end(), filter.begin(), filter.end());
            arguments.insert(arguments.end(), inputs.begin(), inputs.end());
            arguments.insert(arguments.end(), {"-o", std::string("out") + jobs, "-j", jobs});
            const ToolRun run = this->run(arguments);
            EXPECT_EQ(run.status, 1);
            // Searches for "worker" without its ending, which fits both "1 worker" and "4
            // workers".
            EXPECT_NE(run.out.find(std::string("with ") + jobs + " worker"), std::string::npos) << run.out;
            errors.push_back(run.err);
        }
        EXPECT_EQ(errors[0], "kelmfilter: bad.png: not a PNG or JPEG file\n");
        // Messages must not depend on which worker finishes first, so the text of standard error
        // is the same for one worker as for four.
        EXPECT_EQ(errors[1], errors[0]);
        for (uint32_t k = 0; k < 6; ++k) {
            const std::string name = "p" + std::to_string(k) + ".png";
            // Bytes are compared and not just words: the compression too has to be independent of
            // the number of workers.
            EXPECT_EQ(readBytes("out1/" + name), readBytes("out4/" + name)) << name;
            // The picture at place K (the bad one counts) draws as one picture alone seeded 11 + K.
            std::vector<std::string> alone{"--seed", std::to_string(11 + k + (k >= 2 ? 1 : 0))};
            alone.insert(alone.end(), filter.begin(), filter.end());
            alone.insert(alone.end(), {name, "alone.png"});
            runOrDie(alone);
            EXPECT_EQ(readWords("alone.png"), readWords("out1/" + name)) << name;
        }
    }
}

TEST_F(ToolTest, DamagedPicturesFailUnlessAcceptedAndABatchGoesOnPastThem) {
    std::vector<uint8_t> grey(64 * 64);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 13);
    writeJpeg("whole.jpg", 64, 64, grey, TJPF_GRAY, TJSAMP_GRAY, 90);
    std::vector<uint8_t> jpeg = readBytes("whole.jpg");
    // Half of the file with an end marker put after it: the file looks complete from outside, and
    // the damage shows only when the data run out in decoding.
    jpeg.resize(jpeg.size() / 2);
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    writeBytes("cut.jpg", jpeg);
    // The text is shared by the refusal and the warning below, which differ in what stands before
    // and after it.
    const char message[] = "cut.jpg: corrupt JPEG file (Corrupt JPEG data: premature end of data segment)";

    const ToolRun batch = run({"convert", "whole.jpg", "cut.jpg", "-o", "out"});
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.err, std::string("kelmfilter: ") + message + "\n");
    EXPECT_EQ(batch.out.rfind("kelmfilter: 1 picture done, 1 failed, ", 0), 0u) << batch.out;
    EXPECT_EQ(entries("out"), std::vector<std::string>{"whole.jpg"});

    const ToolRun accepted = run({"convert", "--accept-damaged", "cut.jpg", "cut.png"});
    // Accepting the damage turns the error into a warning: the status is 0, and the message still
    // says that the picture is not whole.
    EXPECT_EQ(accepted.status, 0);
    EXPECT_EQ(accepted.err, std::string("kelmfilter: warning: ") + message +
                                ", read as far as it goes (--accept-damaged)\n");
    // The picture keeps its full size, whatever could be read of it.
    EXPECT_EQ(readWords("cut.png").size(), 64u * 64u);
}

// The colour type in a PNG's header: 2 for RGB, 6 for RGBA.
int colourTypeOf(const std::vector<uint8_t> &png) { return png.size() > 25 ? png[25] : -1; }

TEST_F(ToolTest, PngIsRgbUnlessAPixelIsTransparentAtTheCompressionAsked) {
    std::vector<uint32_t> opaque = smoothPicture(64, 64);
    writeWords("opaque.png", 64, 64, opaque);
    std::vector<uint32_t> seeThrough = opaque;
    // One pixel out of 4096, and just one step below opaque, is enough to need RGBA. A check that
    // looked at a sample of the pixels, or for alpha 0 alone, would lose it.
    seeThrough[100] = 0xFE123456;
    writeWords("see-through.png", 64, 64, seeThrough);
    runOrDie({"convert", "opaque.png", "rgb.png"});
    runOrDie({"convert", "see-through.png", "rgba.png"});
    // The colour type is byte 25 of a PNG: 8 bytes of signature, 8 of chunk length and type, 8 of
    // width and height, and one of bit depth come before it.
    EXPECT_EQ(colourTypeOf(readBytes("rgb.png")), 2);
    EXPECT_EQ(colourTypeOf(readBytes("rgba.png")), 6);
    EXPECT_EQ(readWords("rgb.png"), opaque);
    EXPECT_EQ(readWords("rgba.png"), seeThrough);
    for (const char *level : {"0", "9"}) {
        runOrDie({"convert", "--png-compression", level, "opaque.png", std::string("level") + level + ".png"});
        EXPECT_EQ(readWords(std::string("level") + level + ".png"), opaque) << level;
    }
    // 64 * 64 pixels of three bytes are 12288, and at level 0 the data are stored as they are.
    // With the filter bytes and the chunks around them, the file must be larger than that.
    EXPECT_GT(readBytes("level0.png").size(), 64u * 64u * 3u);  // stored
    // The file without the option stands for the default level, which the highest level has to
    // beat on this smooth picture.
    EXPECT_LT(readBytes("level9.png").size(), readBytes("rgb.png").size());
}

TEST_F(ToolTest, ABatchWritesTheFormatAskedAndReplacesItsInputsOnlyInPlace) {
    writeWords("a.png", 2, 1, {0xFF102030, 0xFF405060});
    writeJpeg("b.jpg", 2, 1, bgraBytes({0xFF102030, 0xFF405060}), TJPF_BGRA, TJSAMP_444, 95);
    writeWords("notes", 2, 1, {0xFF102030, 0xFF405060});
    // The format asked for also sets the endings: a.png becomes a.jpg, b.jpg keeps its name, and
    // notes gets an ending it did not have.
    runOrDie({"convert", "--format", "jpeg", "a.png", "b.jpg", "notes", "-o", "out"});
    EXPECT_EQ(entries("out"), (std::vector<std::string>{"a.jpg", "b.jpg", "notes.jpg"}));
    EXPECT_EQ(readJpegWords("out/a.jpg").size(), 2u);

    // Writing into "." would put the output over a.png itself. This is refused as a mistake in the
    // command, and the run after it shows what has to be said to have it done.
    const ToolRun refused = run({"convert", "a.png", "-o", "."});
    EXPECT_EQ(refused.status, 2) << refused.err;
    runOrDie({"adjust", "--brightness", "0.5", "--in-place", "a.png", "-o", "."});
    // A brightness of 0.5 adds 128 to a channel: 0x10 becomes 0x90 and 0x60 becomes 0xE0. The
    // contrast is left at its default, which does not touch values up to 128.
    EXPECT_EQ(readWords("a.png"), (std::vector<uint32_t>{0xFF90A0B0, 0xFFC0D0E0}));
}

// ---- Bad input: one line, an exit status, and no output file (nor a temporary one).

std::vector<uint8_t> chunk(const char *type, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> bytes;
    // The length counts the data alone, without the type and the checksum, and is written high
    // byte first like the other numbers in a PNG.
    const uint32_t length = uint32_t(data.size());
    for (int shift : {24, 16, 8, 0}) bytes.push_back(uint8_t(length >> shift));
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    // Not data.data(), which may be null: crc32 answers its start value for a null buffer.
    const Bytef *start = data.empty() ? reinterpret_cast<const Bytef *>("") : data.data();
    // The checksum runs over the type and then the data, but not over the length. It has to be
    // right in the files built here, or a reader would stop at the checksum and not at the error
    // the file was made for.
    const uint32_t crc = uint32_t(crc32(crc32(0, reinterpret_cast<const Bytef *>(type), 4), start, uInt(data.size())));
    for (int shift : {24, 16, 8, 0}) bytes.push_back(uint8_t(crc >> shift));
    return bytes;
}

// A well-formed header of an RGBA picture too large for a Form; nothing follows it that the tool
// should ever read.
std::vector<uint8_t> hugePng(uint32_t width, uint32_t height) {
    std::vector<uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    for (uint32_t side : {width, height})
        for (int shift : {24, 16, 8, 0}) header.push_back(uint8_t(side >> shift));
    // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace methods, each
    // 0.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    // The image data are the two bytes of a zlib header and nothing more. A tool that decided on
    // the header never notices; one that went on to decode would report another error than the
    // size.
    for (const auto &part : {chunk("IHDR", header), chunk("IDAT", {0x78, 0x9C}), chunk("IEND", {})})
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// A 2x1 palette picture of one colour whose second pixel takes the absent entry 5.
std::vector<uint8_t> palettePngWithIndexPastItsEnd() {
    std::vector<uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Width 2, height 1, 8 bits, colour type 3 for a palette, and three methods of 0.
    const std::vector<uint8_t> header{0, 0, 0, 2, 0, 0, 0, 1, 8, 3, 0, 0, 0};
    const uint8_t row[] = {0, 0, 5};  // filter byte, then the indices
    // Ample room for three bytes of input. compress takes the room through size and puts the
    // length used in its place, to which the vector is then cut.
    std::vector<uint8_t> compressed(64);
    uLongf size = compressed.size();
    compress(compressed.data(), &size, row, sizeof row);
    compressed.resize(size);
    // The palette has a single entry of three bytes, so 0 is the one valid index. The file is well
    // formed otherwise, checksums included, and so only the check of the indices can object to it.
    for (const auto &part : {chunk("IHDR", header), chunk("PLTE", {10, 20, 30}), chunk("IDAT", compressed),
                             chunk("IEND", {})})
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

struct ErrorCase {
    const char *name;
    std::vector<std::string> arguments;
    int status;
    const char *message;  // the whole line after "kelmfilter: ", or its start when it ends in "..."
    const char *primitive;  // needed to get as far as the error, or null
};
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class ErrorTest : public ToolTest, public ::testing::WithParamInterface<ErrorCase> {
protected:
    // Makes the good, damaged and oversized files that the cases name, all of them for each case,
    // so that a case consists of its arguments and the message alone.
    void SetUp() override {
        ToolTest::SetUp();
        std::vector<uint32_t> noise;
        for (uint32_t i = 0; i < 32 * 32; ++i) noise.push_back(i * 2654435761u);
        writeWords("good.png", 2, 2, {0xFF102030, 0xFF203040, 0xFF304050, 0xFF405060});
        writeWords("small.png", 3, 2, std::vector<uint32_t>(6, 0xFF102030));
        writeWords("noise.png", 32, 32, noise);
        const std::vector<uint8_t> valid = readBytes("noise.png");
        // Half of a valid file, broken off with no end chunk. This must be called truncated, while
        // the changed byte in corrupt.png must be called corrupt.
        writeBytes("truncated.png", std::vector<uint8_t>(valid.begin(), valid.begin() + valid.size() / 2));
        std::vector<uint8_t> corrupt = valid;
        const auto idat = std::search(corrupt.begin(), corrupt.end(), std::begin("IDAT"), std::end("IDAT") - 1);
        idat[40] ^= 0x55;  // inside the compressed data: the chunk's CRC no longer matches
        writeBytes("corrupt.png", corrupt);
        writeBytes("text.png", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
        writeBytes("empty.png", {});
        // The two files pass the two limits of a Form separately: 50000 * 50000 is 2500000000
        // pixels, above 2147483647, with sides that are allowed; the next has few enough pixels,
        // but its side is one above 1073741823.
        writeBytes("huge.png", hugePng(50000, 50000));
        writeBytes("wide.png", hugePng(1073741824, 1));
        std::vector<uint8_t> grey(32 * 32);
        for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 7);
        writeJpeg("noise.jpg", 32, 32, grey, TJPF_GRAY, TJSAMP_GRAY, 90);
        const std::vector<uint8_t> jpeg = readBytes("noise.jpg");
        // Cut without an end marker, in contrast to damaged.jpg below, which has the same half
        // with a marker after it. The messages differ accordingly: truncated here, corrupt there.
        writeBytes("truncated.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
        std::vector<uint8_t> badHeader = jpeg;
        // The marker that starts the frame header of a baseline JPEG. After its two bytes come two
        // of length, one of bits per sample at offset 4, then height and width of two bytes each
        // from offset 5.
        const uint8_t frameMarker[] = {0xFF, 0xC0};
        const auto frame = std::search(badHeader.begin(), badHeader.end(), std::begin(frameMarker), std::end(frameMarker));
        ASSERT_NE(frame, badHeader.end());
        frame[4] = 7;  // bits per sample, 8 in a baseline JPEG
        writeBytes("corrupt.jpg", badHeader);
        std::vector<uint8_t> cutInTheHeader = jpeg;
        // The file opens with the two bytes of its start marker and the two of the first segment's
        // marker, so the length is at bytes 4 and 5. 0xFFFF is 65535, far more than this small
        // file holds.
        cutInTheHeader[4] = cutInTheHeader[5] = 0xFF;  // the first segment's length, now past the end
        writeBytes("cut.jpg", cutInTheHeader);
        // Twelve bits are allowed by the JPEG standard, unlike the 7 above, and so this file is
        // reported as unsupported and not as corrupt.
        std::vector<uint8_t> twelveBits = jpeg;
        std::search(twelveBits.begin(), twelveBits.end(), std::begin(frameMarker), std::end(frameMarker))[4] = 12;
        writeBytes("12bit.jpg", twelveBits);
        // Cut in its data and ended as if complete: libjpeg makes the rest of the picture up.
        std::vector<uint8_t> endedEarly(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
        endedEarly.insert(endedEarly.end(), {0xFF, 0xD9});
        writeBytes("damaged.jpg", endedEarly);
        // 30000 * 30000 is 900000000 pixels: below the limit of a Form, but above the tool's own
        // limit of 268435456, so that the message has to be the one about --max-pixels. The data
        // behind the header stay those of a 32x32 picture.
        std::vector<uint8_t> vast = jpeg;  // a frame header of 30000x30000 pixels
        const auto sides = std::search(vast.begin(), vast.end(), std::begin(frameMarker), std::end(frameMarker)) + 5;
        std::copy_n(std::begin({0x75, 0x30, 0x75, 0x30}), 4, sides);
        writeBytes("vast.jpg", vast);
        // 400000000 pixels lie between the same two limits, here for a PNG.
        writeBytes("bomb.png", hugePng(20000, 20000));
        writeBytes("badpalette.png", palettePngWithIndexPastItsEnd());
        std::filesystem::create_directory(path("folder.png"));
        std::filesystem::create_symlink("loop-b.png", path("loop-a.png"));
        std::filesystem::create_symlink("loop-a.png", path("loop-b.png"));
        // Taken last, when all the files are there. The test compares the directory with this list
        // after the run, so a file made later in this method would be taken for something the tool
        // left behind.
        prepared = entries();
    }
    std::vector<std::string> prepared;
};

// Standard error must hold exactly one line, the status must fit, and the directory must look as
// it did before. The last also covers outputs in subdirectories that a case would make, since
// these would appear in the list.
TEST_P(ErrorTest, SaysWhatIsWrongInOneLineAndWritesNothing) {
    const ErrorCase &c = GetParam();
    if (c.primitive != nullptr) REQUIRE_PRIMITIVE(c.primitive);
    const ToolRun run = this->run(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string message = c.message;
    const std::string expected = "kelmfilter: " + message;
    // For a message ending in three dots, as many characters as stand before them are compared.
    // This is for texts that go on with a library's own wording or with a list that may grow.
    if (message.size() > 3 && message.compare(message.size() - 3, 3, "...") == 0) {
        EXPECT_EQ(run.err.compare(0, expected.size() - 3, expected, 0, expected.size() - 3), 0) << run.err;
        // Only the start was compared, so the single line end and its place at the very end are
        // checked separately. In the other branch the exact comparison covers both.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.back(), '\n');
    } else {
        EXPECT_EQ(run.err, expected + "\n");
    }
    EXPECT_EQ(entries(), prepared) << "an output or temporary file was left";
}

// Status 1 is for trouble with a file or a picture, 2 for a command that cannot be carried out as
// given, 3 for a plugin that does not load. The numbers in the messages can be followed: melt
// makes intensity times pixels attempts, so on 4 pixels 536870912 asks for 2147483648, one too
// many, and 536870911.75 for exactly 2147483647. Melt on 900000000 pixels needs 4 bytes for each,
// 3600 MB, and the 16 MB that convert needs too.
INSTANTIATE_TEST_SUITE_P(
    EveryBadInput, ErrorTest,
    ::testing::Values(
        ErrorCase{"missingFile", {"bwtv", "missing.png", "out.png"}, 1,
                  "missing.png: cannot open: No such file or directory", nullptr},
        ErrorCase{"unreadableFile", {"bwtv", "folder.png", "out.png"}, 1, "folder.png: cannot read: Is a directory",
                  nullptr},
        ErrorCase{"notAPicture", {"bwtv", "text.png", "out.png"}, 1, "text.png: not a PNG or JPEG file", nullptr},
        ErrorCase{"emptyFile", {"bwtv", "empty.png", "out.png"}, 1, "empty.png: not a PNG or JPEG file", nullptr},
        ErrorCase{"truncatedJpeg", {"bwtv", "truncated.jpg", "out.png"}, 1, "truncated.jpg: truncated JPEG file",
                  nullptr},
        ErrorCase{"truncatedJpegHeader", {"bwtv", "cut.jpg", "out.png"}, 1, "cut.jpg: truncated JPEG file", nullptr},
        ErrorCase{"corruptJpeg", {"bwtv", "corrupt.jpg", "out.png"}, 1,
                  "corrupt.jpg: corrupt JPEG file (Unsupported JPEG data precision 7)", nullptr},
        ErrorCase{"truncatedPng", {"bwtv", "truncated.png", "out.png"}, 1, "truncated.png: truncated PNG file",
                  nullptr},
        ErrorCase{"jpegWithMadeUpPixels", {"bwtv", "damaged.jpg", "out.png"}, 1,
                  "damaged.jpg: corrupt JPEG file (Corrupt JPEG data: premature end of data segment)", nullptr},
        ErrorCase{"pngWithMadeUpPixels", {"convert", "badpalette.png", "out.png"}, 1,
                  "badpalette.png: corrupt PNG file (palette index 5 past the 1 colours of the palette)", nullptr},
        ErrorCase{"jpegOf12BitSamples", {"convert", "12bit.jpg", "out.png"}, 1,
                  "12bit.jpg: unsupported JPEG file (12-bit samples)", nullptr},
        ErrorCase{"jpegHeaderPastThePixelLimit", {"convert", "vast.jpg", "out.png"}, 1,
                  "vast.jpg: 30000x30000 pixels (900000000) is more than the limit of 268435456 pixels; convert "
                  "needs 16 MB of memory for it: --max-pixels 900000000 allows it", nullptr},
        // melt holds the whole picture, 4 bytes a pixel; the others a band of rows.
        ErrorCase{"meltPastThePixelLimit", {"melt", "vast.jpg", "out.png"}, 1,
                  "vast.jpg: 30000x30000 pixels (900000000) is more than the limit of 268435456 pixels; melt "
                  "needs 3616 MB of memory for it: --max-pixels 900000000 allows it", nullptr},
        ErrorCase{"pngBombPastThePixelLimit", {"convolve", "--preset", "blur", "bomb.png", "out.png"}, 1,
                  "bomb.png: 20000x20000 pixels (400000000) is more than the limit of 268435456 pixels; convolve "
                  "needs 12 MB of memory for it: --max-pixels 400000000 allows it", nullptr},
        ErrorCase{"pixelLimitLowered", {"convert", "--max-pixels", "1x3", "good.png", "out.png"}, 1,
                  "good.png: 2x2 pixels (4) is more than the limit of 3 pixels; convert needs 8 MB of memory for "
                  "it: --max-pixels 4 allows it", nullptr},
        ErrorCase{"pixelLimitOfNothing", {"convert", "--max-pixels", "0", "good.png", "out.png"}, 2,
                  "--max-pixels: '0' is not a count of pixels from 1 to 2147483647, nor WIDTHxHEIGHT of as many",
                  nullptr},
        ErrorCase{"meltPastItsLimit", {"melt", "--intensity", "536870912", "good.png", "out.png"}, 2,
                  "good.png: melt --intensity 536870912 on 2x2 pixels asks for more than melt's limit of "
                  "2147483647 swap attempts: this picture allows at most --intensity 536870911.75", "melt"},
        ErrorCase{"qualityForAPng", {"convert", "--quality", "80", "good.png", "out.png"}, 2,
                  "--quality is for JPEG, and OUT is PNG (whose compression --png-compression sets)", nullptr},
        ErrorCase{"qualityForABatchOfPngs", {"convert", "--quality", "80", "good.png", "small.png", "-o", "out"}, 2,
                  "--quality is for JPEG, and every output is PNG (whose compression --png-compression sets)",
                  nullptr},
        ErrorCase{"pngCompressionForAJpeg", {"convert", "--png-compression", "1", "good.png", "out.jpg"}, 2,
                  "--png-compression is for PNG, and OUT is JPEG (whose quality --quality sets)", nullptr},
        ErrorCase{"pngCompressionOutOfRange", {"convert", "--png-compression", "10", "good.png", "out.png"}, 2,
                  "--png-compression: '10' is not a whole number from 0 to 9", nullptr},
        ErrorCase{"noWorkers", {"convert", "-j", "0", "good.png", "-o", "out"}, 2,
                  "-j: '0' is not a whole number from 1 to 1024", nullptr},
        ErrorCase{"batchReplacingItsInputs", {"convert", "small.png", "good.png", "-o", "."}, 2,
                  "small.png would be replaced by its own output ./small.png: give another -o DIR, or --in-place "
                  "to replace the inputs", nullptr},
        ErrorCase{"corruptPng", {"bwtv", "corrupt.png", "out.png"}, 1, "corrupt.png: corrupt PNG file (...", nullptr},
        ErrorCase{"tooLargeForAForm", {"bwtv", "huge.png", "out.png"}, 1,
                  "huge.png: 50000x50000 pixels is too large for a Form (at most 2147483647 pixels, 1073741823 a side)", nullptr},
        ErrorCase{"tooWideForAForm", {"bwtv", "wide.png", "out.png"}, 1,
                  "wide.png: 1073741824x1 pixels is too large for a Form (at most 2147483647 pixels, 1073741823 a side)",
                  nullptr},
        ErrorCase{"outputDirectoryMissing", {"bwtv", "good.png", "nowhere/out.png"}, 1,
                  "nowhere/out.png: cannot create: No such file or directory", nullptr},
        ErrorCase{"outputIsADirectory", {"bwtv", "good.png", "folder.png"}, 1,
                  "folder.png: names a directory, not a file: give a file to write, or -o folder.png to write each "
                  "input there under its own name", nullptr},
        ErrorCase{"outputEndsInASlash", {"bwtv", "good.png", "new/"}, 1,
                  "new/: names a directory, not a file: give a file to write, or -o new/ to write each input there "
                  "under its own name", nullptr},
        ErrorCase{"outputWithoutAName", {"bwtv", "good.png", ""}, 2, "the output's name is empty", nullptr},
        ErrorCase{"inputWithoutAName", {"convert", "", "out.png"}, 2, "the input's name is empty (\"\")", nullptr},
        ErrorCase{"batchInputWithoutAName", {"convert", "good.png", "", "-o", "out"}, 2,
                  "an input's name is empty (\"\")", nullptr},
        ErrorCase{"outputDirectoryWithoutAName", {"convert", "good.png", "-o", ""}, 2,
                  "-o: the directory's name is empty (\"\")", nullptr},
        ErrorCase{"backgroundWithoutAName", {"subtract", "--background", "", "good.png", "out.png"}, 2,
                  "--background: the name is empty", nullptr},
        // Links that lead to each other are an error, and neither is replaced.
        ErrorCase{"outputLinksInALoop", {"convert", "good.png", "loop-a.png"}, 1,
                  "loop-a.png: its symbolic links go round in a loop (loop-a.png -> loop-b.png -> loop-a.png): "
                  "nothing written", nullptr},
        ErrorCase{"outputOfAnUnknownType", {"bwtv", "good.png", "out.bmp"}, 2,
                  "out.bmp: cannot tell the format from the name: end it in .png, .jpg or .jpeg, or give --format "
                  "png|jpeg", nullptr},
        ErrorCase{"formatAgainstTheName", {"bwtv", "--format", "jpeg", "good.png", "out.png"}, 2,
                  "out.png: the name says PNG, --format says jpeg", nullptr},
        ErrorCase{"unknownFormat", {"bwtv", "--format", "gif", "good.png", "-"}, 2,
                  "--format: no format gif (there are png and jpeg)", nullptr},
        ErrorCase{"qualityOutOfRange", {"bwtv", "--quality", "101", "good.png", "out.jpg"}, 2,
                  "--quality: '101' is not a whole number from 1 to 100", nullptr},
        ErrorCase{"standardInputTwice", {"subtract", "--background", "-", "-", "out.png"}, 2,
                  "standard input (-) can be read only once: give the picture or the background as a file", nullptr},
        ErrorCase{"standardInputInABatch", {"bwtv", "good.png", "-", "-o", "out"}, 2,
                  "standard input (-) has no name to write it under in DIR: give it as IN with an OUT, without -o",
                  nullptr},
        ErrorCase{"backgroundOfAnotherSize", {"subtract", "--background", "small.png", "good.png", "out.png"}, 1,
                  "good.png: the picture is 2x2, the background small.png 3x2", "backgroundSubstraction"},
        ErrorCase{"backgroundMissing", {"subtract", "--background", "missing.png", "good.png", "out.png"}, 1,
                  "missing.png: cannot open: No such file or directory", nullptr},
        ErrorCase{"backgroundNotGiven", {"subtract", "good.png", "out.png"}, 2, "subtract: --background BG is required",
                  nullptr},
        ErrorCase{"matrixOfEightNumbers", {"convolve", "--matrix", "1 2 3 4 5 6 7 8", "good.png", "out.png"}, 2,
                  "--matrix: expected 9 or 25 numbers, got 8", nullptr},
        ErrorCase{"matrixWithAWord", {"convolve", "--matrix", "1 2 x 4 5 6 7 8 9", "good.png", "out.png"}, 2,
                  "--matrix: 'x' is not a number", nullptr},
        ErrorCase{"matrixOutOfRange", {"convolve", "--matrix", "1e39 0 0 0 1 0 0 0 0", "good.png", "out.png"}, 2,
                  "--matrix: 1e39 is out of range for a single-precision weight", nullptr},
        ErrorCase{"matrixInHexadecimal", {"convolve", "--matrix", "0 0 0 0 0x1 0 0 0 0", "good.png", "out.png"}, 2,
                  "--matrix: '0x1' is not a number", nullptr},
        ErrorCase{"matrixAndPreset", {"convolve", "--matrix", "0 0 0 0 1 0 0 0 0", "--preset", "blur", "good.png",
                                      "out.png"}, 2, "convolve: give either --matrix or --preset, not both", nullptr},
        ErrorCase{"neitherMatrixNorPreset", {"convolve", "good.png", "out.png"}, 2,
                  "convolve: give either --matrix or --preset", nullptr},
        ErrorCase{"unknownPreset", {"convolve", "--preset", "glow", "good.png", "out.png"}, 2,
                  "--preset: no preset glow (there are ...", nullptr},
        ErrorCase{"brightnessNotANumber", {"adjust", "--brightness", "abc", "good.png", "out.png"}, 2,
                  "--brightness: 'abc' is not a number", nullptr},
        ErrorCase{"brightnessInHexadecimal", {"adjust", "--brightness", "0x10", "good.png", "out.png"}, 2,
                  "--brightness: '0x10' is not a number", nullptr},
        ErrorCase{"brightnessOutOfRange", {"adjust", "--brightness", "-1e400", "good.png", "out.png"}, 2,
                  "--brightness: -1e400 is out of range", nullptr},
        ErrorCase{"listWithAnEmptyPlace", {"adjust-rgb", "--contrast", "0.1,,0.2", "good.png", "out.png"}, 2,
                  "--contrast: '0.1,,0.2' lacks a number before a comma", nullptr},
        ErrorCase{"listEndingInAComma", {"adjust-rgb", "--contrast", "0.1, 0.2, 0.3,", "good.png", "out.png"}, 2,
                  "--contrast: '0.1, 0.2, 0.3,' ends in a comma", nullptr},
        ErrorCase{"intensityWithTrailingText", {"melt", "--intensity", "1.5x", "good.png", "out.png"}, 2,
                  "--intensity: '1.5x' is not a number", nullptr},
        ErrorCase{"thresholdNotFinite", {"subtract", "--threshold", "nan", "good.png", "out.png"}, 2,
                  "--threshold: 'nan' is not a finite number", nullptr},
        ErrorCase{"twoOfThreeChannels", {"adjust-rgb", "--contrast", "0.1,0.2", "good.png", "out.png"}, 2,
                  "--contrast: expected three numbers R,G,B, got 2", nullptr},
        ErrorCase{"negativeSeed", {"--seed", "-1", "bwtv", "good.png", "out.png"}, 2,
                  "--seed: '-1' is not a whole number from 0 to 4294967295", nullptr},
        ErrorCase{"unknownCommand", {"blur", "good.png", "out.png"}, 2, "no command blur (see kelmfilter --help)",
                  nullptr},
        ErrorCase{"optionOfAnotherCommand", {"bwtv", "--brightness", "0", "good.png", "out.png"}, 2,
                  "unknown option --brightness (see kelmfilter bwtv --help)", nullptr},
        ErrorCase{"valueMissing", {"melt", "good.png", "out.png", "--intensity"}, 2, "--intensity needs a value",
                  nullptr},
        ErrorCase{"outputMissing", {"bwtv", "good.png"}, 2, "give an input and an output file, or inputs and -o DIR",
                  nullptr},
        ErrorCase{"severalInputsWithoutDirectory", {"bwtv", "good.png", "small.png", "out.png"}, 2,
                  "several inputs need -o DIR", nullptr},
        ErrorCase{"pluginMissing", {"--plugin", "nothing.so", "bwtv", "good.png", "out.png"}, 3,
                  "cannot load the plugin: ./nothing.so: cannot open shared object file: No such file or directory",
                  nullptr}),
    [](const ::testing::TestParamInfo<ErrorCase> &info) { return info.param.name; });

TEST_F(ToolTest, ABadInputLeavesAnExistingOutputAlone) {
    writeBytes("in.png", {'n', 'o', 't'});
    writeBytes("out.png", {'o', 'l', 'd'});
    // The old output is no picture either, and it stays byte for byte. So the output may not be
    // opened for writing, which would empty it, until the input has been found good.
    EXPECT_EQ(run({"bwtv", "in.png", "out.png"}).status, 1);
    EXPECT_EQ(readBytes("out.png"), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

// ---- Finding the library: where the install puts it, seen from the tool, or where the build put it.

TEST_F(ToolTest, FindsTheLibraryWhereTheInstallPutsItOrTakesPlugin) {
    writeWords("in.png", 1, 1, {0});
    std::filesystem::create_directory(path("bin"));
    // A copy of the tool in a directory of its own stands for an installation. The library is not
    // yet where this copy would look for it, and the order of the steps below depends on that.
    std::filesystem::copy_file(KELMFILTER, path("bin/kelmfilter"));
    // The path from the tool to the library may go up through "..", which is resolved here in the
    // text alone. That works before the file exists, and it is the form in which the tool's
    // messages show the path.
    const std::string installed = std::filesystem::path(path("bin/" KELM_INSTALLED_PLUGIN)).lexically_normal().string();

    const ToolRun alone = run({"bwtv", "in.png", "out.png"}, path("bin/kelmfilter"));
    // Must be tried before the library is copied to its place below. The copy has to miss it, and
    // not quietly fall back on another one, and to name the place where it looked.
    EXPECT_EQ(alone.status, 3);
    EXPECT_NE(alone.err.find("cannot find KelmFiltersPlugin.so at " + installed), std::string::npos) << alone.err;
    EXPECT_EQ(run({"convert", "in.png", "copy.png"}, path("bin/kelmfilter")).status, 0) << "convert needs no plugin";

    // With --plugin the same tool works at once, although nothing has been installed beside it.
    EXPECT_EQ(run({"--plugin", KELM_PLUGIN, "bwtv", "in.png", "given.png"}, path("bin/kelmfilter")).status, 0);
    EXPECT_EQ(readWords("given.png"), std::vector<uint32_t>{0xFF000001});

    std::filesystem::create_directories(std::filesystem::path(installed).parent_path());
    std::filesystem::copy_file(KELM_PLUGIN, installed);
    EXPECT_EQ(run({"bwtv", "in.png", "installed.png"}, path("bin/kelmfilter")).status, 0);
    EXPECT_EQ(readWords("installed.png"), std::vector<uint32_t>{0xFF000001});
    // From another working directory too: the tool looks from where it is, not from where it runs.
    EXPECT_EQ(run({"--version"}, path("bin/kelmfilter")).out,
              "kelmfilter " KELM_VERSION "\nplugin: KelmFiltersPlugin 16 February 2004 (e), loaded from " + installed + "\n");
}

// The version text serves bug reports: it names the plugin and the file it came from, so that a
// wrong library is seen at once.
TEST_F(ToolTest, VersionNamesThePluginOrSaysWhyItCannotLoadIt) {
    const ToolRun built = runOrDie({"--version"});
    EXPECT_EQ(built.out, std::string("kelmfilter " KELM_VERSION "\nplugin: KelmFiltersPlugin 16 February 2004 (e), ") +
                             "loaded from " + std::filesystem::path(KELM_PLUGIN).lexically_normal().string() + "\n");
    const ToolRun missing = run({"--plugin", "nothing.so", "--version"});
    EXPECT_EQ(missing.status, 3);
    // The tool's own version is printed even when the plugin cannot be loaded. The reason goes to
    // standard error, and the status is that of a missing plugin.
    EXPECT_EQ(missing.out, "kelmfilter " KELM_VERSION "\n");
    EXPECT_NE(missing.err.find("cannot load the plugin"), std::string::npos) << missing.err;
}

TEST_F(ToolTest, HelpExplainsEveryCommand) {
    const ToolRun overview = runOrDie({"--help"});
    for (const char *command : {"adjust", "adjust-rgb", "convolve", "melt", "bwtv", "colortv", "subtract", "convert"}) {
        // The line start and two spaces before the name and the space after it are part of the
        // search. Otherwise "adjust" would be found in the line of adjust-rgb.
        EXPECT_NE(overview.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
        const ToolRun help = runOrDie({command, "--help"});
        // A search from the back that may start at position 0 only: it gives 0 if the text begins
        // with the usage line, and npos if not.
        EXPECT_EQ(help.out.rfind(std::string("usage: kelmfilter ") + command + " ", 0), 0u) << help.out;
    }
    // The help's prose is wrapped to the terminal's 80 columns: a phrase may go over a line's end.
    const auto unwrapped = [](const std::string &text) { return std::regex_replace(text, std::regex("\n *"), " "); };
    EXPECT_NE(unwrapped(overview.out).find("EXIF orientation is ignored"), std::string::npos) << overview.out;
    // A command's help has its own options, examples, and the global options as the overview has them.
    const ToolRun melt = runOrDie({"melt", "--help"});
    // Skips the heading, whose ten characters include its two line ends, and leaves the list of
    // global options with what follows it. Further down, that list is cut at the blank line before
    // the exit status and must be found word for word in melt's help.
    const std::string globals = overview.out.substr(overview.out.find("\noptions:\n") + 10);
    EXPECT_NE(melt.out.find("\noptions of melt:\n  --intensity N"), std::string::npos) << melt.out;
    EXPECT_NE(melt.out.find("\nexamples:\n  kelmfilter --seed 7 melt"), std::string::npos) << melt.out;
    EXPECT_NE(melt.out.find(globals.substr(0, globals.find("\n\nexit status"))), std::string::npos) << melt.out;
    for (const char *option : {"--seed N", "-j N", "--max-pixels N", "--accept-damaged", "--png-compression N"})
        EXPECT_NE(melt.out.find(std::string("\n  ") + option), std::string::npos) << option;
    EXPECT_NE(unwrapped(runOrDie({"subtract", "--help"}).out).find("JPEG, the transparent pixels come out black"),
              std::string::npos);
}

// Every help within 80 columns; an entry that does not fit is wrapped, never cut.
TEST_F(ToolTest, EveryHelpFitsEightyColumns) {
    // The overview and the help of the eight commands. A new command has to be added here, as well
    // as in the test above, to be covered.
    std::vector<std::vector<std::string>> helps{{"--help"}};
    for (const char *command : {"adjust", "adjust-rgb", "convolve", "melt", "bwtv", "colortv", "subtract", "convert"})
        helps.push_back({command, "--help"});
    for (const std::vector<std::string> &arguments : helps) {
        const ToolRun help = runOrDie(arguments);
        size_t start = 0;
        // The length is counted from the line's start to its line end, without the latter. It
        // counts bytes, which are columns as long as the text is plain ASCII.
        for (size_t end; (end = help.out.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 80u) << arguments[0] << ": " << help.out.substr(start, end - start);
    }
}

// ---- --accept-damaged on a PNG: the rows decoded before the damage are kept, the rest are black,
// and the warning says what was lost.

struct DamagedPng {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *refusal;  // without --accept-damaged, after "kelmfilter: NAME: "
    // Unlike the refusal, which is compared as it stands, this is put into a regular expression,
    // so its parentheses have to be escaped. A group without a backslash captures the number of
    // lost rows.
    const char *warning;  // a pattern of what comes after "warning: NAME: "
};

TEST_F(ToolTest, DamagedPngsKeepTheRowsBeforeTheDamageWhenAccepted) {
    // Noise that zlib cannot shrink, in two IDAT chunks: libpng reads a chunk's data 8 KB at a time,
    // so a file cut in its second chunk holds the rows of the first.
    const uint32_t width = 64, height = 64;
    std::vector<uint32_t> picture;
    // The low byte of the state is dropped, as the low bits repeat soon. What remains is noise
    // with an alpha of 255, so the tool and the fixture may store it as RGB.
    for (uint32_t state = 9; picture.size() < width * height;) {
        state = state * 1103515245u + 12345u;
        picture.push_back(0xFF000000u | state >> 8);
    }
    writeWords("whole.png", width, height, picture);
    const std::vector<uint8_t> whole = readBytes("whole.png");
    // The rows of an RGB PNG, filter byte 0 before each, half of them in its only IDAT.
    std::vector<uint8_t> rows;
    // Only 32 of the 64 rows, each with its filter byte and 64 * 3 bytes of samples, 193 in all.
    for (uint32_t y = 0; y < height / 2; ++y) {
        rows.push_back(0);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t word = picture[y * width + x];
            rows.insert(rows.end(), {uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)});
        }
    }
    // compressBound gives the most that this input can take, so compress cannot fail for want of
    // room.
    std::vector<uint8_t> compressed(compressBound(uLong(rows.size())));
    uLongf size = compressed.size();
    compress(compressed.data(), &size, rows.data(), uLong(rows.size()));
    compressed.resize(size);
    std::vector<uint8_t> half{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The header promises 64x64 in 8-bit RGB, while the data stop after 32 rows. The chunks and
    // checksums are right, so the shortage shows only in decoding.
    const std::vector<uint8_t> header{0, 0, 0, 64, 0, 0, 0, 64, 8, 2, 0, 0, 0};
    for (const auto &part : {chunk("IHDR", header), chunk("IDAT", compressed), chunk("IEND", {})})
        half.insert(half.end(), part.begin(), part.end());

    // Three ways to be damaged. The first breaks off within the image data. The second lacks its
    // last 12 bytes, the length, type and checksum of the empty IEND chunk, so every row is there
    // and no loss is reported. The third is complete as a file but has half of its rows.
    const std::vector<DamagedPng> cases{
        {"cut.png", std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 3 / 4)),
         "truncated PNG file", "truncated PNG file: the last ([0-9]+) of its 64 rows lost"},
        {"no-end.png", std::vector<uint8_t>(whole.begin(), whole.end() - 12), "truncated PNG file",
         "truncated PNG file"},
        {"half.png", half, "corrupt PNG file (Not enough image data)",
         "corrupt PNG file \\(Not enough image data\\): the last (32) of its 64 rows lost"},
    };
    for (const DamagedPng &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(c.name, c.bytes);
        const ToolRun refused = run({"convert", c.name, "refused.png"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, std::string("kelmfilter: ") + c.name + ": " + c.refusal + "\n");
        // A refusal may not leave the rows read so far behind as a picture.
        EXPECT_FALSE(std::filesystem::exists(path("refused.png")));

        const ToolRun accepted = run({"convert", "--accept-damaged", c.name, "out.png"});
        EXPECT_EQ(accepted.status, 0) << accepted.err;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(accepted.err, match,
                                     std::regex(std::string("kelmfilter: warning: ") + c.name + ": " + c.warning +
                                                ", read as far as it goes \\(--accept-damaged\\)\n")))
            << accepted.err;
        // The second case has no group in its pattern, so there is nothing to read, and no row was
        // lost. For half.png the group holds 32.
        const uint32_t lost = match.size() > 1 && match[1].matched ? uint32_t(std::stoul(match[1])) : 0;
        // If no row had been kept, the comparison below would be of an empty range and pass. So at
        // least one row is demanded.
        EXPECT_LT(lost, height) << "no row kept";
        const std::vector<uint32_t> words = readWords("out.png");
        ASSERT_EQ(words.size(), picture.size());
        // For half.png this is (64 - 32) * 64 = 2048 words. The warning's own number is used, and
        // so a warning that misstates the loss fails in one of the two comparisons below.
        const size_t kept = size_t(height - lost) * width;
        EXPECT_TRUE(std::equal(words.begin(), words.begin() + std::ptrdiff_t(kept), picture.begin()));
        // What is lost comes out as opaque black, 0xFF000000, and not as transparent pixels or as
        // a repetition of the last row.
        EXPECT_EQ(std::vector<uint32_t>(words.begin() + std::ptrdiff_t(kept), words.end()),
                  std::vector<uint32_t>(picture.size() - kept, 0xFF000000));
    }
}

TEST_F(ToolTest, ADamagedInterlacedPngKeepsThePixelsOfItsFirstPasses) {
    const uint32_t width = 96, height = 96;
    const std::vector<uint32_t> picture = noise(width * height, 4);
    // No palette, no transparent level, and interlaced. The rows are filled in by the loop below
    // in the picture's order, three bytes a pixel.
    RawPng png{PNG_COLOR_TYPE_RGB, 8, width, height, {}, {}, {}, -1, true};
    for (uint32_t word : picture) png.rows.insert(png.rows.end(), {uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)});
    writePng("interlaced.png", png);
    std::vector<uint8_t> bytes = readBytes("interlaced.png");
    // The last pass alone holds every other row, half of the pixels. Two thirds of the file
    // therefore reach beyond the first pass and yet leave a loss, and the pattern below allows the
    // damage to start in any pass from 2 to 7.
    bytes.resize(bytes.size() * 2 / 3);
    writeBytes("cut.png", bytes);
    const ToolRun accepted = run({"convert", "--accept-damaged", "cut.png", "out.png"});
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_TRUE(std::regex_match(accepted.err, std::regex("kelmfilter: warning: cut.png: truncated PNG file: the "
                                                          "pixels of interlace pass [2-7] of 7 on, from row [0-9]+, "
                                                          "lost, read as far as it goes \\(--accept-damaged\\)\n")))
        << accepted.err;
    const std::vector<uint32_t> words = readWords("out.png");
    ASSERT_EQ(words.size(), picture.size());
    size_t black = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t word = words[y * width + x];
            // The first of the seven passes holds the pixels whose column and row are both
            // multiples of 8, here 12 * 12 = 144. They come first in the file, so they must have
            // survived.
            if (x % 8 == 0 && y % 8 == 0) {
                EXPECT_EQ(word, picture[y * width + x]) << "the first pass at " << x << "," << y;
            }
            // A pixel is either right or black. Readers that show a picture while it loads fill
            // the gaps with neighbouring pixels; this check rules that out, as such pixels would
            // be made up.
            if (word != picture[y * width + x]) {
                EXPECT_EQ(word, 0xFF000000) << x << "," << y;
            }
            black += word == 0xFF000000;
        }
    EXPECT_GT(black, 0u);
}

// ---- A batch stopped by a signal: every worker stops with it, and no partial file is left.

TEST_F(ToolTest, ABatchEndedByASignalEndsItsWorkersAndLeavesNoPartialFile) {
    REQUIRE_PRIMITIVE("oldColorTV");
    std::vector<std::string> arguments{"--seed", "1", "colortv"};
    for (int k = 0; k < 16; ++k) {
        const std::string name = "p" + std::to_string(10 + k) + ".png";
        // Sixteen pictures of 700000 pixels for four workers: enough work for the signal to arrive
        // while some are in hand and others still wait.
        writeWords(name, 1000, 700, noise(1000 * 700, uint32_t(k)));
        arguments.push_back(name);
    }
    arguments.insert(arguments.end(), {"-o", "out", "-j", "4"});
    // Where the file system has files without a name, and where it has not: then each worker
    // removes the file it was writing under a hidden name.
    for (const bool unnamedFiles : {true, false})
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(std::string(strsignal(signal)) + (unnamedFiles ? "" : ", without unnamed files"));
        if (!unnamedFiles && std::getenv("KELMFILTER_TEST_EMULATOR") != nullptr) continue;  // its filter would be the emulator's
        // Each round starts without the directory. The files of the round before would otherwise
        // end the wait below at once, before this round had written anything.
        std::filesystem::remove_all(path("out"));
        Streams streams;
        streams.withoutUnnamedFiles = !unnamedFiles;
        // Started and not waited for, so that the test can send the signal while the tool is at
        // work.
        const StartedTool tool = start(arguments, streams);
        // Once the first picture is written, the others are being worked on.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!std::filesystem::exists(path("out/p10.png")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Goes to the tool's process alone and not to its workers. That they end as well must be
        // the doing of the tool.
        ASSERT_EQ(kill(tool.pid, signal), 0);
        const ToolRun ended = finish(tool);
        // The shell's way to tell an end by a signal, 143 for SIGTERM, 130 for SIGINT and 129 for
        // SIGHUP.
        EXPECT_EQ(ended.status, 128 + signal) << ended.err;
        const std::vector<std::string> written = entries("out");
        // Guards the test itself: had all 16 been written, the signal would have come too late,
        // and the checks below would prove nothing.
        EXPECT_LT(written.size(), 16u) << "the batch ran to its end before the signal";
        // Nothing is written once the tool has ended: its workers ended before it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // A worker that outlived the tool would finish its picture in the time waited, and the
        // list would have grown.
        EXPECT_EQ(entries("out"), written);
        for (const std::string &name : written) {
            // The inputs' names begin with p, and a temporary file's hidden name with a dot.
            EXPECT_EQ(name.front(), 'p') << "a temporary file was left: " << name;
            // A file under its final name must be a whole picture, with all of its pixels, even if
            // its worker was stopped just after.
            EXPECT_EQ(readWords("out/" + name).size(), 1000u * 700u) << name;
        }
    }
}

// ---- However a write ends, the old output stays until the new one is complete, and nothing
// partial or temporary is left.

// Until process `pid` has a file open that `part` names; false if it ends first.
bool waitForFileOpen(pid_t pid, const std::vector<std::string> &parts) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Signal 0 is not delivered; it only asks whether the process is there. The loop so need not
    // wait for the deadline when the tool is gone.
    while (std::chrono::steady_clock::now() < deadline && kill(pid, 0) == 0) {
        for (const std::string &part : parts)
            if (hasFileOpenIn(pid, part)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(ToolTest, ASingleRunKilledOutrightKeepsTheOldOutputAndLeavesNoTemporaryFile) {
    REQUIRE_PRIMITIVE("oldColorTV");
    // Six million grey pixels, which colortv turns into noise. The output takes long to compress,
    // and this leaves time to catch the tool while it is writing.
    writeWords("in.png", 3000, 2000, std::vector<uint32_t>(3000 * 2000, 0xFF808080));
    writeWords("o.png", 3, 2, kDark);
    const std::vector<uint8_t> old = readBytes("o.png");
    // Noise at the slowest compression: the picture is long in the writing.
    const StartedTool tool = start({"colortv", "--png-compression", "9", "in.png", "o.png"});
    // The file being written: unnamed, or under a hidden name.
    ASSERT_TRUE(waitForFileOpen(tool.pid, {directory + "/#", directory + "/.o.png.tmp-"}));
    // SIGKILL cannot be caught, so the tool has no chance to tidy up. What the next lines check
    // must hold without any action of its own.
    ASSERT_EQ(kill(tool.pid, SIGKILL), 0);
    EXPECT_EQ(finish(tool).status, 128 + SIGKILL);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.png", "o.png"}));
    EXPECT_EQ(readBytes("o.png"), old);
}

// A worker killed outright (as by the OOM killer) fails its picture, which keeps its old output;
// the batch removes what the worker was writing, does the others and ends with status 1.
class KilledWorkerTest : public ToolTest, public ::testing::WithParamInterface<bool> {};

// Runs twice, with files without a name and with hidden ones. In the second kind a killed worker
// leaves its file behind, and the batch has to remove it in the worker's stead.
TEST_P(KilledWorkerTest, FailsItsPictureAloneAndLeavesNothingOfIt) {
    REQUIRE_PRIMITIVE("oldColorTV");
    const bool unnamedFiles = GetParam();
    if (!unnamedFiles && std::getenv("KELMFILTER_TEST_EMULATOR") != nullptr)
        GTEST_SKIP() << "the filter of system calls would be the emulator's";
    std::filesystem::create_directory(path("out"));
    std::vector<std::string> arguments{"--seed", "1", "colortv", "--png-compression", "9"};
    for (int k = 0; k < 6; ++k) {
        const std::string name = "p0" + std::to_string(k) + ".png";
        writeWords(name, 600, 400, std::vector<uint32_t>(600 * 400, 0xFF808080));
        // The old outputs are pictures of 3x2 and the new ones of 600x400, so that the size alone
        // tells later whether a file was replaced.
        writeWords("out/" + name, 3, 2, kDark);
        arguments.push_back(name);
    }
    arguments.insert(arguments.end(), {"-o", "out", "-j", "3"});
    Streams streams;
    streams.withoutUnnamedFiles = !unnamedFiles;
    const StartedTool tool = start(arguments, streams);
    pid_t victim = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (victim < 0 && std::chrono::steady_clock::now() < deadline) {
        // A worker is taken once it has a file open in out/, that is, while it is writing a
        // picture. Killed earlier, it would have had nothing to leave behind.
        for (pid_t worker : childrenOf(tool.pid))
            if (hasFileOpenIn(worker, directory + "/out/")) victim = worker;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(victim, 0) << "no worker was seen writing";
    ASSERT_EQ(kill(victim, SIGKILL), 0);
    const ToolRun ended = finish(tool);
    EXPECT_EQ(ended.status, 1);
    std::smatch killed;
    // The expression has to match the whole of standard error, so there is one line only. It does
    // not say which picture it must be, as any worker may have been caught, and keeps the name for
    // the comparison below.
    ASSERT_TRUE(std::regex_match(ended.err, killed,
                                 std::regex("kelmfilter: (p0[0-5]\\.png): its worker was ended by signal KILL "
                                            "\\(Killed\\)\n")))
        << ended.err;
    // Five and one make the six inputs: the picture is not tried again, and those that still
    // waited are done by the remaining workers.
    EXPECT_EQ(ended.out.rfind("kelmfilter: 5 pictures done, 1 failed, ", 0), 0u) << ended.out;
    const std::vector<std::string> written = entries("out");
    EXPECT_EQ(written.size(), 6u) << "a temporary file was left";
    for (const std::string &name : written) {
        // The picture of the killed worker still has its old 3x2 words, and the others have their
        // new size.
        if (name == killed[1]) EXPECT_EQ(readWords("out/" + name), kDark) << "the old output of " << name;
        else EXPECT_EQ(readWords("out/" + name).size(), 600u * 400u) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(UnnamedFilesOrNot, KilledWorkerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "withUnnamedFiles" : "withoutUnnamedFiles";
                         });

// A full disk: the write fails with the reason, the old file is kept whole, and nothing else is
// left on the disk; alone and in a batch, with unnamed files and without.
class FullDiskTest : public ToolTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FullDiskTest, KeepsTheOldFileLeavesNothingAndEndsWithStatus1) {
    const bool unnamedFiles = GetParam();
    if (!unnamedFiles && std::getenv("KELMFILTER_TEST_EMULATOR") != nullptr)
        GTEST_SKIP() << "the filter of system calls would be the emulator's";
    std::string why;
    // Mounting needs rights and a system that allows it. Where it fails, the helper's reason is
    // given as the reason for skipping.
    if (!mountSmallDisk("disk", 64, &why)) GTEST_SKIP() << why;
    // The C++ standard fixes the sequence of this generator for a given seed, so the picture is
    // the same with any library.
    std::mt19937 draws(1);
    std::vector<uint32_t> random(300 * 300);
    // Three random bytes a pixel make 300 * 300 * 3 = 270000 bytes, which neither the row filters
    // nor zlib can shrink.
    for (uint32_t &word : random) word = 0xFF000000u | (draws() & 0xFFFFFF);
    writeWords("in.png", 300, 300, random);  // some 270 KB of PNG, however it is compressed
    // The old output is small enough for the disk. It has the input's name, so that the single run
    // and the batch below write to the same file.
    writeWords("disk/in.png", 3, 2, kDark);
    const std::vector<uint8_t> old = readBytes("disk/in.png");
    Streams streams;
    streams.withoutUnnamedFiles = !unnamedFiles;
    const ToolRun alone = runWith({"convert", "in.png", "disk/in.png"}, streams);
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err, "kelmfilter: disk/in.png: cannot write: No space left on device\n");
    const ToolRun batch = runWith({"convert", "in.png", "-o", "disk"}, streams);
    EXPECT_EQ(batch.status, 1);
    // In a batch the line names the input first and then the output that failed; a single run
    // names the output alone.
    EXPECT_EQ(batch.err, "kelmfilter: in.png: disk/in.png: cannot write: No space left on device\n");
    // Nothing but the old file on the disk: the part written before the space ran out has to be
    // given back, under a hidden name or none.
    EXPECT_EQ(entries("disk"), std::vector<std::string>{"in.png"});
    EXPECT_EQ(readBytes("disk/in.png"), old);
}

INSTANTIATE_TEST_SUITE_P(UnnamedFilesOrNot, FullDiskTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "withUnnamedFiles" : "withoutUnnamedFiles";
                         });

// ---- A single picture that takes long shows the rows done on a terminal, as a batch shows its
// pictures; nothing where standard error is no terminal.

TEST_F(ToolTest, ASinglePictureShowsItsRowsOnATerminalAndNothingElsewhere) {
    // The picture comes through a pipe that pauses half-way, since a progress bar for one picture
    // appears only when the work takes long. The pause makes it long on a fast machine too.
    REQUIRE_PRIMITIVE("oldBWTV");
    writeWords("in.png", 1000, 3000, std::vector<uint32_t>(1000 * 3000, 0xFF808080));
    const std::vector<uint8_t> bytes = readBytes("in.png");
    ASSERT_EQ(mkfifo(path("slow.png").c_str(), 0600), 0);
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "on a terminal" : "not on a terminal");
        // Half the picture, a pause that makes it long, then the rest.
        std::thread feeder([&] {
            // Waits until the tool's side of the FIFO is opened for reading. The thread is
            // therefore started before the tool.
            const int fd = open(path("slow.png").c_str(), O_WRONLY);
            for (size_t written = 0; fd >= 0 && written < bytes.size();) {
                if (written == bytes.size() / 2) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                // The first writes stop exactly at the half, even if the pipe takes less than was
                // offered, so that the test for equality above is met once. With 1001 bytes the
                // pause comes after byte 500, and the writes after it go on to 1001.
                const size_t end = written < bytes.size() / 2 ? bytes.size() / 2 : bytes.size();
                const ssize_t n = write(fd, bytes.data() + written, end - written);
                if (n <= 0) break;
                written += size_t(n);
            }
            if (fd >= 0) close(fd);
        });
        Streams streams;
        streams.input = "slow.png";
        // The one difference between the two rounds. The same slow picture must show a bar on a
        // terminal and leave standard error empty elsewhere.
        streams.errorIsATerminal = terminal;
        const ToolRun run = runWith({"bwtv", "-", "out.png"}, streams);
        feeder.join();
        EXPECT_EQ(run.status, 0) << run.err;
        if (terminal) {
            EXPECT_TRUE(std::regex_search(run.err, std::regex("\r\\[#*\\.*\\] [0-9]+/3000 rows of standard input")))
                << run.err;
            // Carriage return and the terminal's sequence for erasing to the end of the line. It
            // must be the last thing written, or the bar would stay in front of the user's next
            // prompt.
            const std::string cleared = "\r\033[K";
            // The smaller of the two lengths is taken off the end, so that a text shorter than the
            // sequence is compared as a whole and does not make substr start beyond it.
            EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), cleared.size())), cleared)
                << "the bar is taken away at the end";
        } else {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(readWords("out.png").size(), 1000u * 3000u);
    }
}

// ---- The filter's rate in a batch is what its processor time gives, however many workers share
// the processors: 8 workers on one processor spend no more of it than the batch's wall time.

TEST_F(ToolTest, TheFiltersRateCountsProcessorTimeWhenWorkersOutnumberProcessors) {
    REQUIRE_PRIMITIVE("oldColorTV");
    std::vector<std::string> arguments{"--seed", "1", "colortv"};
    for (int k = 0; k < 8; ++k) {
        const std::string name = "p" + std::to_string(k) + ".png";
        writeWords(name, 600, 400, noise(600 * 400, uint32_t(k)));
        arguments.push_back(name);
    }
    arguments.insert(arguments.end(), {"-o", "out", "-j", "8"});
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    Streams oneProcessor;
    // Looks for the first processor that this process may use. It need not be number 0, as a
    // container or a job scheduler can restrict the set, and pinning the tool to a forbidden one
    // would fail.
    for (oneProcessor.onlyProcessor = 0; !CPU_ISSET(oneProcessor.onlyProcessor, &mine); ++oneProcessor.onlyProcessor) {
    }
    const ToolRun batch = runWith(arguments, oneProcessor);
    EXPECT_EQ(batch.status, 0) << batch.err;
    std::smatch match;
    // The groups are the wall time, the filter's processor time and its rate. The pictures are
    // large enough that the time must be given, not "too fast to time".
    ASSERT_TRUE(std::regex_search(batch.out, match,
                                  std::regex("megapixels in ([0-9.]+) s, .* with 8 workers \\(oldColorTV alone: "
                                             "([0-9.]+) s of processor time, ([0-9.]+) megapixels per "
                                             "processor-second\\)\n")))
        << batch.out;
    // One processor cannot spend more time than passes on the clock. If elapsed time were added up
    // for the workers, the eight that wait for each other would count the same seconds up to eight
    // times, and the sum could exceed the wall time.
    EXPECT_LE(std::stod(match[2]), std::stod(match[1]));
}

}  // namespace
