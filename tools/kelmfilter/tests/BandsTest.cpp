// SPDX-License-Identifier: MIT
// kelmfilter reads, filters and writes in bands of rows: every filter's file holds the words of one
// primitive call on the whole picture, band edges included; its JPEG files are TurboJPEG's bytes;
// and a picture many times the memory it may take goes through all the same.
#include <dlfcn.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "StandInVm.h"
#include "ToolFixture.h"

namespace {

// The words of one primitive call on the whole picture, through the stand-in VM, as the plugin
// gives them to a Smalltalk program.
struct WholeCall {
    const char *primitive;
    enum { InPlace, IntoResult, WithBackground } forms;
    std::vector<double> numbers;  // the arguments after the Forms, each a Float
    std::vector<float> matrix;    // a FloatArray before the numbers, for the convolutions
};

std::vector<uint32_t> callOnTheWholePicture(const WholeCall &call, uint32_t width, uint32_t height,
                                            const std::vector<uint32_t> &picture,
                                            const std::vector<uint32_t> &background) {
    void *library = dlopen(KELM_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        ADD_FAILURE() << dlerror();
        return {};
    }
    standinvm::Host host;
    auto setInterpreter = reinterpret_cast<sqInt (*)(VirtualMachine *)>(dlsym(library, "setInterpreter"));
    auto primitive = reinterpret_cast<sqInt (*)()>(dlsym(library, call.primitive));
    EXPECT_EQ(setInterpreter(host.record()), 1);
    const sqInt form = host.newForm32(int32_t(width), int32_t(height), picture);
    std::vector<sqInt> frame{host.newPointers({}), form};
    if (call.forms == WholeCall::WithBackground) frame.push_back(host.newForm32(int32_t(width), int32_t(height), background));
    const sqInt result = call.forms == WholeCall::InPlace ? form : host.newForm32(int32_t(width), int32_t(height));
    if (result != form) frame.push_back(result);
    if (!call.matrix.empty()) frame.push_back(host.newFloatArray(call.matrix));
    for (double number : call.numbers) frame.push_back(host.newFloat(number));
    EXPECT_EQ(host.call(primitive, frame), 1);
    EXPECT_FALSE(host.failureFlagged());
    return host.pixels(result);
}

struct BandCase {
    const char *name;
    std::vector<std::string> arguments;  // before IN OUT; the random ones with --seed 5
    WholeCall call;
};
void PrintTo(const BandCase &c, std::ostream *os) { *os << c.name; }

class BandTest : public ToolTest, public ::testing::WithParamInterface<BandCase> {};

// 8192 pixels wide, a band is 32 rows (1 MB of words): the rows on either side of 32 and 64 are
// filtered in two bands, and the last band is short.
constexpr uint32_t kWidth = 8192, kHeight = 75;

std::vector<uint32_t> noiseOf(uint32_t seed, uint32_t count) {
    std::vector<uint32_t> words(count);
    uint32_t state = seed;
    for (uint32_t &word : words) {
        state = state * 1103515245u + 12345u;
        word = 0xFF000000u | (state >> 8);
    }
    return words;
}

TEST_P(BandTest, EveryRowIsTheWholePicturesAtTheBandEdgesToo) {
    const BandCase &c = GetParam();
    if (c.call.primitive != nullptr) REQUIRE_PRIMITIVE(c.call.primitive);
    const std::vector<uint32_t> picture = noiseOf(1, kWidth * kHeight);
    std::vector<uint32_t> background = noiseOf(2, kWidth * kHeight);
    for (size_t i = 0; i < background.size(); i += 3) background[i] = picture[i];  // a third is background
    writeWords("in.png", kWidth, kHeight, picture);
    writeWords("bg.png", kWidth, kHeight, background);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"in.png", "out.png"});
    runOrDie(arguments);
    const std::vector<uint32_t> written = readWords("out.png");

    std::vector<uint32_t> expected = picture;  // convert's
    if (c.call.primitive != nullptr) {
        std::srand(5);
        expected = callOnTheWholePicture(c.call, kWidth, kHeight, picture, background);
    }
    ASSERT_EQ(written.size(), expected.size());
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            if (written[y * kWidth + x] != expected[y * kWidth + x])
                FAIL() << "first difference at row " << y << ", column " << x << ": " << std::hex
                       << written[y * kWidth + x] << " where the whole picture gives " << expected[y * kWidth + x];
}

const std::vector<float> kAsymmetric3x3{1, 2, -1, 0, 3, 0, -2, 1, 4};
std::vector<float> asymmetric5x5() {
    std::vector<float> weights;
    for (int i = 0; i < 25; ++i) weights.push_back(float((i * 7) % 11) - 4.5f);
    return weights;
}
std::string listed(const std::vector<float> &weights) {
    std::string text;
    for (float weight : weights) text += (text.empty() ? "" : " ") + std::to_string(weight);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    EveryFilter, BandTest,
    ::testing::Values(
        BandCase{"adjust", {"adjust", "--brightness", "0.1", "--contrast", "0.3"},
                 {"adjustBrightnessAndContrast", WholeCall::InPlace, {0.1, 0.3}, {}}},
        BandCase{"adjustRgb", {"adjust-rgb", "--brightness", "0.2,0,-0.2", "--contrast", "0,-0.5,0.1"},
                 {"adjustRBGBrightnessAndContrast", WholeCall::InPlace, {0.2, 0, -0.2, 0, -0.5, 0.1}, {}}},
        BandCase{"convolve3x3", {"convolve", "--matrix", listed(kAsymmetric3x3), "--koef", "7", "--bias", "3"},
                 {"matrix3X3Multiplication", WholeCall::IntoResult, {7, 3}, kAsymmetric3x3}},
        BandCase{"convolve5x5", {"convolve", "--matrix", listed(asymmetric5x5()), "--koef", "9", "--bias", "-2"},
                 {"matrix5X5Multiplication", WholeCall::IntoResult, {9, -2}, asymmetric5x5()}},
        BandCase{"subtract", {"subtract", "--background", "bg.png", "--threshold", "0.1"},
                 {"backgroundSubstraction", WholeCall::WithBackground, {0.1}, {}}},
        BandCase{"bwtv", {"--seed", "5", "bwtv"}, {"oldBWTV", WholeCall::InPlace, {}, {}}},
        BandCase{"colortv", {"--seed", "5", "colortv"}, {"oldColorTV", WholeCall::InPlace, {}, {}}},
        BandCase{"melt", {"--seed", "5", "melt", "--intensity", "0.5"}, {"melt", WholeCall::InPlace, {0.5}, {}}},
        BandCase{"convert", {"convert"}, {nullptr, WholeCall::InPlace, {}, {}}}),
    [](const ::testing::TestParamInfo<BandCase> &info) { return info.param.name; });

// ---- JPEG written by rows: the bytes TurboJPEG's tjCompress2 makes of the same words.

TEST_F(ToolTest, JpegFilesAreTheBytesOfTurboJpegAtEveryQuality) {
    const uint32_t width = 53, height = 37;  // partial blocks at the right and the bottom
    const std::vector<uint32_t> words = noiseOf(3, width * height);
    writeWords("in.png", width, height, words);
    const std::vector<uint8_t> bgra = bgraBytes(words);
    for (int quality : {1, 30, 89, 90, 95, 96, 100}) {
        SCOPED_TRACE(quality);
        runOrDie({"convert", "--quality", std::to_string(quality), "in.png", "out.jpg"});
        tjhandle encoder = tjInitCompress();
        unsigned char *jpeg = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(tjCompress2(encoder, bgra.data(), int(width), 0, int(height), TJPF_BGRX, &jpeg, &size,
                              quality >= 90 ? TJSAMP_444 : TJSAMP_420, quality, 0),
                  0);
        EXPECT_EQ(readBytes("out.jpg"), std::vector<uint8_t>(jpeg, jpeg + size));
        tjFree(jpeg);
        tjDestroy(encoder);
    }
}

// ---- Memory: a picture many times what the process may take goes through in bands; one that must
// be held whole is refused, naming what it needs.

// A valid 1-bit grey PNG of width x width black pixels, a few kilobytes of zlib data.
std::vector<uint8_t> blackBomb(uint32_t width) {
    std::vector<uint8_t> rows;
    const std::vector<uint8_t> row(1 + (width + 7) / 8, 0);
    for (uint32_t y = 0; y < width; ++y) rows.insert(rows.end(), row.begin(), row.end());
    std::vector<uint8_t> compressed(compressBound(uLong(rows.size())));
    uLongf size = compressed.size();
    compress2(compressed.data(), &size, rows.data(), uLong(rows.size()), 9);
    compressed.resize(size);
    auto chunk = [](const char *type, const std::vector<uint8_t> &data) {
        std::vector<uint8_t> bytes;
        for (int shift : {24, 16, 8, 0}) bytes.push_back(uint8_t(data.size() >> shift));
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
        if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));
        for (int shift : {24, 16, 8, 0}) bytes.push_back(uint8_t(crc >> shift));
        return bytes;
    };
    std::vector<uint8_t> header;
    for (int i = 0; i < 2; ++i)
        for (int shift : {24, 16, 8, 0}) header.push_back(uint8_t(width >> shift));
    header.insert(header.end(), {1, 0, 0, 0, 0});  // 1 bit, grey
    std::vector<uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const auto &part : {chunk("IHDR", header), chunk("IDAT", compressed), chunk("IEND", {})})
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

TEST_F(ToolTest, AnAddressSpaceOfAFractionOfThePictureIsEnoughAndWholePicturesAreRefusedForIt) {
    if (underAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer maps more than any such limit";
    const char *emulator = std::getenv("KELMFILTER_TEST_EMULATOR");
    if (emulator != nullptr && *emulator != '\0') GTEST_SKIP() << "the emulator maps more than any such limit";
    // 64 megapixels, 256 MB as words, in an address space of 200 MB (ulimit -v 200000).
    writeBytes("bomb.png", blackBomb(8000));
    Streams limited;
    limited.addressSpaceLimit = 200000ull * 1024;
    const ToolRun converted = runWith({"convert", "--png-compression", "0", "bomb.png", "/dev/null"}, limited);
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.err, "");

    const ToolRun melted = runWith({"melt", "bomb.png", "melted.png"}, limited);
    EXPECT_EQ(melted.status, 1);
    EXPECT_EQ(melted.err.rfind("kelmfilter: bomb.png: not enough memory: melt needs 265 MB for 8000x8000 pixels, and ",
                               0),
              0u)
        << melted.err;
    EXPECT_NE(melted.err.find(" MB are available (the address-space limit (ulimit -v))\n"), std::string::npos)
        << melted.err;
    EXPECT_EQ(entries(), (std::vector<std::string>{"bomb.png"}));

    // In a batch, by default or with -j, that picture fails alone and the others are done.
    writeWords("small.png", 4, 4, std::vector<uint32_t>(16, 0xFF102030));
    for (const std::vector<std::string> &jobs : {std::vector<std::string>{}, {"-j", "2"}}) {
        std::filesystem::remove_all(path("out"));
        std::vector<std::string> arguments{"melt", "bomb.png", "small.png", "-o", "out"};
        arguments.insert(arguments.end(), jobs.begin(), jobs.end());
        const ToolRun batch = runWith(arguments, limited);
        EXPECT_EQ(batch.status, 1);
        EXPECT_EQ(batch.err.rfind("kelmfilter: bomb.png: not enough memory: melt needs 265 MB", 0), 0u) << batch.err;
        EXPECT_EQ(entries("out"), std::vector<std::string>{"small.png"});
    }
}

}  // namespace
