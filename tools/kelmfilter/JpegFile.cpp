// SPDX-License-Identifier: MIT
#include "JpegFile.h"

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

// After <cstdio>: jpeglib.h needs FILE and size_t declared.
#include <jerror.h>
#include <jpeglib.h>

#include "InputStream.h"
#include "ToolError.h"

namespace kelmfilter {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "an ARGB word is the bytes B, G, R, A in memory, as libjpeg's BGRA pixels are");

constexpr int kMaxJpegSide = 65535;
constexpr size_t kBufferSize = 65536;

// CMYK as libjpeg keeps it, inverted (Adobe's convention: 255 is no ink), to RGB the way
// libjpeg-turbo's own tools convert it.
uint32_t cmykToWord(const uint8_t *cmyk) {
    auto channel = [&](int ink) { return uint32_t((cmyk[ink] * cmyk[3] + 127) / 255); };
    return 0xFF000000u | channel(0) << 16 | channel(1) << 8 | channel(2);
}

// libjpeg reports errors by calling back, and its callback must not return: it longjmps back to
// the setjmp of one of the guarded calls below, which hold only trivially destructible locals, so
// the jump skips no destructor.
struct Errors {
    jpeg_error_mgr manager{};
    jmp_buf failed;
    char message[JMSG_LENGTH_MAX] = "";
    int code = 0;
    int precision = 0;  // of a picture refused for its sample size
};

[[noreturn]] void onJpegError(j_common_ptr common) {
    Errors *errors = reinterpret_cast<Errors *>(common->err);
    errors->code = common->err->msg_code;
    if (errors->code == JERR_BAD_PRECISION) errors->precision = common->err->msg_parm.i[0];
    common->err->format_message(common, errors->message);
    std::longjmp(errors->failed, 1);
}

// The decoder with its error manager and its source, which reads the input a buffer at a time.
// Warnings are kept: those that mean lost or made-up pixels make the picture damaged.
struct Decoder {
    Errors errors;  // first: libjpeg's err points at it
    jpeg_decompress_struct jpeg{};
    jpeg_source_mgr source{};
    InputStream *input = nullptr;
    int readError = 0;  // errno of a failed read
    char damage[JMSG_LENGTH_MAX] = "";  // the first warning of lost or made-up pixels
    bool endedEarly = false;
    uint8_t buffer[kBufferSize];
    ~Decoder() { jpeg_destroy_decompress(&jpeg); }
};

// Bytes skipped between markers, an unknown JFIF revision or Adobe transform and a bad colour
// profile leave the pixels as stored; every other warning means some were lost or made up.
bool keepsThePixels(int code) {
    return code == JWRN_EXTRANEOUS_DATA || code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM ||
           code == JWRN_BOGUS_ICC;
}

void onJpegMessage(j_common_ptr common, int level) {
    if (level >= 0) return;  // traces
    Decoder *decoder = static_cast<Decoder *>(common->client_data);
    const int code = common->err->msg_code;
    if (code == JWRN_JPEG_EOF) decoder->endedEarly = true;
    if (keepsThePixels(code) || decoder->damage[0] != '\0') return;
    common->err->format_message(common, decoder->damage);
}

void startSource(j_decompress_ptr) {}

// At the end of the input, a fake end of image after a warning, as libjpeg's own sources do.
boolean fillSource(j_decompress_ptr jpeg) {
    Decoder *decoder = static_cast<Decoder *>(jpeg->client_data);
    size_t got = decoder->input->read(decoder->buffer, kBufferSize);
    if (got == 0) {
        if (decoder->input->failed()) {
            decoder->readError = errno;
            ERREXIT(jpeg, JERR_FILE_READ);
        }
        WARNMS(jpeg, JWRN_JPEG_EOF);
        decoder->buffer[0] = 0xFF;
        decoder->buffer[1] = JPEG_EOI;
        got = 2;
    }
    decoder->source.next_input_byte = decoder->buffer;
    decoder->source.bytes_in_buffer = got;
    return TRUE;
}

void skipSource(j_decompress_ptr jpeg, long count) {
    Decoder *decoder = static_cast<Decoder *>(jpeg->client_data);
    while (count > long(decoder->source.bytes_in_buffer)) {
        count -= long(decoder->source.bytes_in_buffer);
        fillSource(jpeg);
    }
    if (count > 0) {
        decoder->source.next_input_byte += count;
        decoder->source.bytes_in_buffer -= size_t(count);
    }
}

void endSource(j_decompress_ptr) {}

// The guarded calls: each answers false once libjpeg has reported an error.
bool readHeader(Decoder &decoder, int *result) {
    if (setjmp(decoder.errors.failed)) return false;
    jpeg_create_decompress(&decoder.jpeg);
    decoder.jpeg.client_data = &decoder;
    decoder.source.init_source = startSource;
    decoder.source.fill_input_buffer = fillSource;
    decoder.source.skip_input_data = skipSource;
    decoder.source.resync_to_restart = jpeg_resync_to_restart;
    decoder.source.term_source = endSource;
    decoder.jpeg.src = &decoder.source;
    *result = jpeg_read_header(&decoder.jpeg, TRUE);
    return true;
}

bool startDecompressing(Decoder &decoder) {
    if (setjmp(decoder.errors.failed)) return false;
    jpeg_start_decompress(&decoder.jpeg);
    return true;
}

bool readScanlines(Decoder &decoder, JSAMPROW *rows, JDIMENSION count, JDIMENSION *got) {
    if (setjmp(decoder.errors.failed)) return false;
    *got = jpeg_read_scanlines(&decoder.jpeg, rows, count);
    return true;
}

bool finishDecompressing(Decoder &decoder) {
    if (setjmp(decoder.errors.failed)) return false;
    jpeg_finish_decompress(&decoder.jpeg);
    return true;
}

class JpegReader : public PictureReader {
public:
    JpegReader(std::unique_ptr<InputStream> input, const ReadLimits &limits)
        : input_(std::move(input)), decoder_(std::make_unique<Decoder>()), acceptDamaged_(limits.acceptDamaged) {
        name_ = input_->name();
        decoder_->input = input_.get();
        decoder_->jpeg.err = jpeg_std_error(&decoder_->errors.manager);
        decoder_->errors.manager.error_exit = onJpegError;
        decoder_->errors.manager.emit_message = onJpegMessage;
        int header = 0;
        if (!readHeader(*decoder_, &header)) throwFailure();
        if (header != JPEG_HEADER_OK) throw ToolError(kBadInput, name_ + ": corrupt JPEG file (no image)");
        const jpeg_decompress_struct &jpeg = decoder_->jpeg;
        width_ = int32_t(std::min<JDIMENSION>(jpeg.image_width, INT32_MAX));
        height_ = int32_t(std::min<JDIMENSION>(jpeg.image_height, INT32_MAX));
        shape_ = {jpeg.image_width, jpeg.image_height, decoderBytes(), false, input_->canBeReadAgain()};
        checkPictureSize(name_, shape_, limits);
        // libjpeg converts YCbCr and grey to RGB itself, but CMYK only to CMYK.
        isCmyk_ = jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK;
        decoder_->jpeg.out_color_space = isCmyk_ ? JCS_CMYK : JCS_EXT_BGRA;
    }

    void readRows(uint32_t *words, int32_t rows) override {
        // Started at the first row, not with the header: a progressive JPEG's start decodes every
        // scan, which a look at its size need not wait for.
        if (!started_) {
            if (!startDecompressing(*decoder_)) throwFailure();
            started_ = true;
            throwUnlessSound();
        }
        JSAMPROW pointers[16];
        for (int32_t done = 0; done < rows;) {
            const int32_t wanted = std::min<int32_t>(rows - done, 16);
            for (int32_t i = 0; i < wanted; ++i)
                pointers[i] = reinterpret_cast<JSAMPROW>(words + size_t(done + i) * size_t(width_));
            JDIMENSION got = 0;
            if (!readScanlines(*decoder_, pointers, JDIMENSION(wanted), &got)) throwFailure();
            if (got == 0) throw ToolError(kBadInput, name_ + ": corrupt JPEG file (no more rows)");
            if (isCmyk_)
                for (uint32_t *word = words + size_t(done) * size_t(width_),
                              *end = word + size_t(got) * size_t(width_);
                     word < end; ++word)
                    *word = cmykToWord(reinterpret_cast<const uint8_t *>(word));
            done += int32_t(got);
            throwUnlessSound();
        }
    }

    void finish() override {
        if (!finishDecompressing(*decoder_)) throwFailure();
        throwUnlessSound();
        damage_ = damageFound();
    }

private:
    // libjpeg's buffers for a few rows of blocks, and the coefficients of every block where the
    // picture comes in several scans (progressive).
    uint64_t decoderBytes() const {
        const jpeg_decompress_struct &jpeg = decoder_->jpeg;
        const uint64_t rows = uint64_t(jpeg.image_width) * 4 * 16 * 3;
        if (!jpeg.progressive_mode) return rows;
        uint64_t blocks = 0;
        for (int i = 0; i < jpeg.num_components; ++i)
            blocks += uint64_t(jpeg.comp_info[i].width_in_blocks + 1) * (jpeg.comp_info[i].height_in_blocks + 1);
        return rows + blocks * DCTSIZE2 * sizeof(JCOEF);
    }

    std::string damageFound() const {
        if (decoder_->endedEarly) return "truncated JPEG file";
        if (decoder_->damage[0] != '\0') return std::string("corrupt JPEG file (") + decoder_->damage + ")";
        return "";
    }

    void throwUnlessSound() const {
        const std::string damage = damageFound();
        if (!damage.empty() && !acceptDamaged_) throw ToolError(kBadInput, name_ + ": " + damage);
    }

    [[noreturn]] void throwFailure() const {
        const Errors &errors = decoder_->errors;
        if (decoder_->readError != 0) input_->throwReadError(decoder_->readError);
        if (errors.code == JERR_OUT_OF_MEMORY) throwNotEnoughMemory(name_);
        if (decoder_->endedEarly) throw ToolError(kBadInput, name_ + ": truncated JPEG file");
        if (errors.precision == 12 || errors.precision == 16)
            throw ToolError(kBadInput, name_ + ": unsupported JPEG file (" + std::to_string(errors.precision) +
                                           "-bit samples)");
        throw ToolError(kBadInput, name_ + ": corrupt JPEG file (" + errors.message + ")");
    }

    std::unique_ptr<InputStream> input_;
    std::unique_ptr<Decoder> decoder_;
    bool acceptDamaged_;
    bool isCmyk_ = false;
    bool started_ = false;
};

// The encoder with its error manager and its destination, which writes a buffer at a time.
struct Encoder {
    Errors errors;
    jpeg_compress_struct jpeg{};
    jpeg_destination_mgr destination{};
    FILE *file = nullptr;
    int writeError = 0;  // errno of a failed write
    uint8_t buffer[kBufferSize];
    ~Encoder() { jpeg_destroy_compress(&jpeg); }
};

void startDestination(j_compress_ptr jpeg) {
    Encoder *encoder = static_cast<Encoder *>(jpeg->client_data);
    encoder->destination.next_output_byte = encoder->buffer;
    encoder->destination.free_in_buffer = kBufferSize;
}

void writeOut(j_compress_ptr jpeg, size_t count) {
    Encoder *encoder = static_cast<Encoder *>(jpeg->client_data);
    if (std::fwrite(encoder->buffer, 1, count, encoder->file) != count) {
        encoder->writeError = errno;
        ERREXIT(jpeg, JERR_FILE_WRITE);
    }
}

boolean emptyDestination(j_compress_ptr jpeg) {
    writeOut(jpeg, kBufferSize);
    startDestination(jpeg);
    return TRUE;
}

void endDestination(j_compress_ptr jpeg) {
    Encoder *encoder = static_cast<Encoder *>(jpeg->client_data);
    writeOut(jpeg, kBufferSize - encoder->destination.free_in_buffer);
}

bool startCompressing(Encoder &encoder, int quality, int32_t width, int32_t height) {
    if (setjmp(encoder.errors.failed)) return false;
    jpeg_create_compress(&encoder.jpeg);
    encoder.jpeg.client_data = &encoder;
    encoder.destination.init_destination = startDestination;
    encoder.destination.empty_output_buffer = emptyDestination;
    encoder.destination.term_destination = endDestination;
    encoder.jpeg.dest = &encoder.destination;
    encoder.jpeg.image_width = JDIMENSION(width);
    encoder.jpeg.image_height = JDIMENSION(height);
    encoder.jpeg.in_color_space = JCS_EXT_BGRX;
    encoder.jpeg.input_components = 4;
    jpeg_set_defaults(&encoder.jpeg);
    jpeg_set_quality(&encoder.jpeg, quality, TRUE);
    encoder.jpeg.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    jpeg_set_colorspace(&encoder.jpeg, JCS_YCbCr);
    // Full-resolution colour at high quality, as sharp edges and coloured dots (edges, colortv)
    // need; halved colour resolution below 90, where smaller files are the point.
    const int lumaSampling = quality >= 90 ? 1 : 2;
    encoder.jpeg.comp_info[0].h_samp_factor = encoder.jpeg.comp_info[0].v_samp_factor = lumaSampling;
    for (int i = 1; i < 3; ++i) encoder.jpeg.comp_info[i].h_samp_factor = encoder.jpeg.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&encoder.jpeg, TRUE);
    return true;
}

bool writeScanlines(Encoder &encoder, JSAMPROW *rows, JDIMENSION count) {
    if (setjmp(encoder.errors.failed)) return false;
    jpeg_write_scanlines(&encoder.jpeg, rows, count);
    return true;
}

bool finishCompressing(Encoder &encoder) {
    if (setjmp(encoder.errors.failed)) return false;
    jpeg_finish_compress(&encoder.jpeg);
    return true;
}

class JpegWriter : public PictureWriter {
public:
    JpegWriter(FILE *file, const std::string &name, int quality, int32_t width, int32_t height)
        : name_(name), width_(width), encoder_(std::make_unique<Encoder>()) {
        if (width > kMaxJpegSide || height > kMaxJpegSide)
            throw ToolError(kBadInput, name_ + ": cannot write: " + std::to_string(width) + "x" +
                                           std::to_string(height) + " pixels is too large for a JPEG (at most " +
                                           std::to_string(kMaxJpegSide) + " a side)");
        encoder_->file = file;
        encoder_->jpeg.err = jpeg_std_error(&encoder_->errors.manager);
        encoder_->errors.manager.error_exit = onJpegError;
        encoder_->errors.manager.emit_message = [](j_common_ptr, int) {};
        if (!startCompressing(*encoder_, quality, width, height)) throwFailure();
    }

    void writeRows(const uint32_t *words, int32_t rows) override {
        JSAMPROW pointers[16];
        for (int32_t done = 0; done < rows;) {
            const int32_t count = std::min<int32_t>(rows - done, 16);
            for (int32_t i = 0; i < count; ++i)
                pointers[i] = reinterpret_cast<JSAMPROW>(const_cast<uint32_t *>(words + size_t(done + i) * size_t(width_)));
            if (!writeScanlines(*encoder_, pointers, JDIMENSION(count))) throwFailure();
            done += count;
        }
    }

    void finish() override {
        if (!finishCompressing(*encoder_)) throwFailure();
    }

private:
    [[noreturn]] void throwFailure() const {
        if (encoder_->errors.code == JERR_OUT_OF_MEMORY) throwNotEnoughMemory(name_);
        throw ToolError(kBadInput, name_ + ": cannot write: " +
                                       (encoder_->writeError != 0 ? std::strerror(encoder_->writeError)
                                                                  : encoder_->errors.message));
    }

    std::string name_;
    int32_t width_;
    std::unique_ptr<Encoder> encoder_;
};

}  // namespace

bool isJpeg(const std::vector<uint8_t> &start) {
    return start.size() >= 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF;
}

std::unique_ptr<PictureReader> openJpeg(std::unique_ptr<InputStream> input, const ReadLimits &limits) {
    return std::make_unique<JpegReader>(std::move(input), limits);
}

std::unique_ptr<PictureWriter> startJpeg(FILE *file, const std::string &name, int quality, int32_t width,
                                         int32_t height) {
    return std::make_unique<JpegWriter>(file, name, quality, width, height);
}

}  // namespace kelmfilter
