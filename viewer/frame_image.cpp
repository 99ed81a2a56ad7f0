#include "viewer/frame_image.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace cam::viewer {

int jpeg_start(const uint8_t* frame, size_t length) {
    if (length >= 3 && frame[0] == 0xFF && frame[1] == 0xD8 && frame[2] == 0xFF) return 0;
    if (length >= 7 && frame[4] == 0xFF && frame[5] == 0xD8 && frame[6] == 0xFF) return 4;
    return -1;
}

namespace {

constexpr int kMaxRowsAtOnce = 4;  // libjpeg makes at most 4 rows at once (rec_outbuf_height)
const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

// Everything the decoder's callbacks touch; lives on the heap so that nothing the error exit
// jumps over is a local that changed after setjmp.
struct Decoder {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
    std::jmp_buf abandon{};
    const uint8_t* data = nullptr;
    size_t length = 0;
    size_t given = 0;       // bytes handed to the library so far
    bool truncated = false;
    char message[JMSG_LENGTH_MAX] = {};   // the last warning or the fatal error
    bool warned = false;
    int scans_counted = 0;  // scans charged to the work bound so far
    long scan_blocks = 0;   // blocks those scans make the decoder visit
    std::unique_ptr<gfx::Bitmap> reuse;
    gfx::Size fit;
    const PixelRows* into = nullptr;
    DecodeResult result;
};

Decoder* owner(j_common_ptr cinfo) { return static_cast<Decoder*>(cinfo->client_data); }

void error_exit(j_common_ptr cinfo) {
    Decoder* d = owner(cinfo);
    (*cinfo->err->format_message)(cinfo, d->message);
    std::longjmp(d->abandon, 1);
}

void emit_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    Decoder* d = owner(cinfo);
    (*cinfo->err->format_message)(cinfo, d->message);
    d->warned = true;
    cinfo->err->num_warnings++;
}

// Called before each row of blocks the decoder takes in or puts out: each scan is charged when
// it begins, so that a frame over the bounds is abandoned before its work is done.
void monitor(j_common_ptr common) {
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    Decoder* d = owner(common);
    if (cinfo->input_scan_number <= d->scans_counted) return;
    d->scans_counted = cinfo->input_scan_number;
    if (d->scans_counted > kMaxScans) {
        std::snprintf(d->message, sizeof d->message, "picture of more than %d scans", kMaxScans);
        std::longjmp(d->abandon, 1);
    }
    for (int i = 0; i < cinfo->comps_in_scan; ++i) {
        const jpeg_component_info* c = cinfo->cur_comp_info[i];
        d->scan_blocks += long(c->width_in_blocks) * long(c->height_in_blocks);
    }
    if (d->scan_blocks > kMaxScanBlocks) {
        std::snprintf(d->message, sizeof d->message, "picture whose %d scans visit more than %ld blocks",
                      d->scans_counted, kMaxScanBlocks);
        std::longjmp(d->abandon, 1);
    }
}

void init_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
    Decoder* d = owner(reinterpret_cast<j_common_ptr>(cinfo));
    if (d->given < d->length) {
        // All of it at once: the decoder's fast Huffman path needs a long run of bytes in hand.
        cinfo->src->next_input_byte = d->data + d->given;
        cinfo->src->bytes_in_buffer = d->length - d->given;
        d->given = d->length;
        return TRUE;
    }
    if (d->given == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    d->truncated = true;
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    while (count > long(src->bytes_in_buffer)) {
        count -= long(src->bytes_in_buffer);
        fill_input_buffer(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void term_source(j_decompress_ptr) {}

// The part of the decode that the error exit may abandon: no C++ object is made in here.
bool run(Decoder* d) {
    jpeg_decompress_struct* cinfo = &d->cinfo;
    if (setjmp(d->abandon)) return false;

    jpeg_read_header(cinfo, TRUE);
    if (long(cinfo->image_width) * long(cinfo->image_height) > kMaxPicturePixels) {
        std::snprintf(d->message, sizeof d->message, "picture of %ux%u is larger than a camera sends",
                      cinfo->image_width, cinfo->image_height);
        return false;
    }
    d->result.width = int(cinfo->image_width);
    d->result.height = int(cinfo->image_height);
    d->result.scale = fit_scale(d->result.width, d->result.height, d->fit);
    cinfo->scale_num = 1;
    cinfo->scale_denom = unsigned(d->result.scale);
    // Straight into the caller's rows: a picture that comes out of the decoder at their size (the
    // scaled side is rounded up), in a colour space the decoder converts to four-byte pixels itself.
    const int scale = d->result.scale;
    const bool into_rows = d->into && d->into->size.width == (d->result.width + scale - 1) / scale &&
                           d->into->size.height == (d->result.height + scale - 1) / scale &&
                           (cinfo->jpeg_color_space == JCS_YCbCr || cinfo->jpeg_color_space == JCS_RGB ||
                            cinfo->jpeg_color_space == JCS_GRAYSCALE);
    if (into_rows) {
        cinfo->quantize_colors = FALSE;
        cinfo->out_color_space = JCS_EXT_BGRX;
    } else if (cinfo->jpeg_color_space != JCS_GRAYSCALE) {
        cinfo->quantize_colors = FALSE;
        cinfo->out_color_space = JCS_EXT_BGR;
    }
    cinfo->dither_mode = JDITHER_NONE;
    cinfo->do_fancy_upsampling = FALSE;
    cinfo->do_block_smoothing = FALSE;
    cinfo->dct_method = JDCT_IFAST;
    jpeg_start_decompress(cinfo);

    const int width = int(cinfo->output_width);
    const int height = int(cinfo->output_height);
    const int components = cinfo->output_components;
    const bool as_asked = into_rows ? width == d->into->size.width && height == d->into->size.height && components == 4
                                    : width >= 1 && height >= 1 && (components == 1 || components == 3);
    if (!as_asked) {
        std::snprintf(d->message, sizeof d->message, "picture of %dx%d with %d components", width, height, components);
        jpeg_abort_decompress(cinfo);
        return false;
    }
    // Made (or taken over) here, before any row is read: the error exit after this point leaves
    // it to the caller. Rows going to the caller's need none (`reuse` goes back unused).
    if (into_rows) {
        d->result.into_rows = true;
    } else {
        if (d->reuse && d->reuse->width() == width && d->reuse->height() == height &&
            d->reuse->bit_count() == 8 * components) {
            d->result.image = std::move(d->reuse);
        } else {
            d->result.image = gfx::Bitmap::create(width, height, 8 * components);
        }
        if (!d->result.image) {
            std::snprintf(d->message, sizeof d->message, "no memory for a %dx%d picture", width, height);
            jpeg_abort_decompress(cinfo);
            return false;
        }
    }
    // The scanlines go straight into their rows (the first scanline is the picture's top row, the
    // last row of a bottom-up DIB; a bitmap row holds exactly width x components bytes), as many
    // at a time as the decoder makes at once, so that it need not copy them for us.
    JSAMPROW rows[kMaxRowsAtOnce];
    const int at_once = std::clamp(cinfo->rec_outbuf_height, 1, kMaxRowsAtOnce);
    // libjpeg-turbo's SIMD colour conversion writes a row that starts on a 32-byte boundary with
    // streaming stores, which go around the cache: slower to write than ordinary stores, and
    // read back from memory by whatever shows the window next. Such window rows are made in a
    // scratch row that does not start on one and copied.
    uint32_t* targets[kMaxRowsAtOnce] = {};
    uint8_t* scratch = nullptr;
    size_t scratch_stride = 0;
    if (into_rows) {
        scratch_stride = (size_t(width) * 4 + 63) / 64 * 64;
        auto* block = static_cast<uint8_t*>((*cinfo->mem->alloc_large)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, scratch_stride * kMaxRowsAtOnce + 128));
        scratch = block + gfx::offset_past_boundary(block);
    }
    while (cinfo->output_scanline < cinfo->output_height) {
        const int first = int(cinfo->output_scanline);
        const int n = std::min(at_once, height - first);
        for (int i = 0; i < n; ++i) {
            if (into_rows) {
                targets[i] = d->into->top + ptrdiff_t(first + i) * d->into->stride;
                rows[i] = (reinterpret_cast<uintptr_t>(targets[i]) % 32 == 0) ? scratch + size_t(i) * scratch_stride
                                                                         : reinterpret_cast<JSAMPROW>(targets[i]);
            } else {
                rows[i] = d->result.image->scanline(first + i).data();
            }
        }
        const int got = int(jpeg_read_scanlines(cinfo, rows, JDIMENSION(n)));
        if (got == 0) break;
        if (into_rows)
            for (int i = 0; i < got; ++i)
                if (rows[i] != reinterpret_cast<JSAMPROW>(targets[i])) std::memcpy(targets[i], rows[i], size_t(width) * 4);
    }
    const bool complete = cinfo->output_scanline == cinfo->output_height;
    jpeg_finish_decompress(cinfo);
    return complete;
}

}  // namespace

int fit_scale(int width, int height, gfx::Size fit) {
    if (fit.width < 1 || fit.height < 1) return 1;
    // The decoder rounds a scaled side up.
    for (int scale : {8, 4, 2})
        if ((width + scale - 1) / scale >= fit.width && (height + scale - 1) / scale >= fit.height) return scale;
    return 1;
}

DecodeResult decode_frame(const uint8_t* frame, size_t length, std::unique_ptr<gfx::Bitmap> reuse, gfx::Size fit,
                          const PixelRows* into) {
    const int offset = jpeg_start(frame, length);
    if (offset < 0) {
        DecodeResult none;
        none.error = "not a JPEG picture";
        return none;
    }
    auto d = std::make_unique<Decoder>();
    d->reuse = std::move(reuse);
    d->fit = fit;
    d->into = into;
    d->data = frame + offset;
    d->length = length - size_t(offset);

    d->cinfo.err = jpeg_std_error(&d->errors);
    d->errors.error_exit = error_exit;
    d->errors.emit_message = emit_message;
    d->cinfo.client_data = d.get();
    jpeg_CreateDecompress(&d->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    d->source.init_source = init_source;
    d->source.fill_input_buffer = fill_input_buffer;
    d->source.skip_input_data = skip_input_data;
    d->source.resync_to_restart = jpeg_resync_to_restart;
    d->source.term_source = term_source;
    d->cinfo.src = &d->source;
    d->progress.progress_monitor = monitor;
    d->cinfo.progress = &d->progress;

    const bool ok = run(d.get());
    jpeg_destroy_decompress(&d->cinfo);

    DecodeResult result = std::move(d->result);
    result.truncated = d->truncated;
    if (d->warned) result.warning = d->message;
    if (!ok) {
        // What was made for the picture is the caller's to decode the next frame into.
        if (!result.unused) result.unused = std::move(result.image);
        result.image.reset();
        result.error = d->message[0] ? d->message : "the decoder stopped before the last row";
    }
    if (!result.unused && d->reuse) result.unused = std::move(d->reuse);
    return result;
}

}  // namespace cam::viewer
