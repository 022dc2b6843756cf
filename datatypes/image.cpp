/*
 * Implements the image! series datatype. An image cell keeps its head index in data1, a pixel node
 * in data2 and a packed size in data3 (see size_word). Pixels live in that node as four bytes
 * each, stored B, G, R, opacity, where opacity is 255 minus the script's alpha. Entry points wrap
 * pixel buffers into cells, read and write whole channels or single pixels, and pass bytes through
 * the imaging codecs; the action handlers are built on top of them. The head is shared state: at,
 * skip, next, back and tail move it, while pick, poke, change, copy and mold measure from it. A
 * cell whose data2 is 0 has no pixels, so most readers test data2 before touching memory, and
 * edits are reported through series::notify.
 */
#include "datatypes/image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/registry.h"
#include "datatypes/routine_table.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "datatypes/types.h"
#include "datatypes/word.h"
#include "runtime/cells.h"
#include "runtime/stack.h"
#include "io/actors.h"
#include "runtime/collector.h"
#include "runtime/console_output.h"
#include "runtime/hash_index.h"
#include "runtime/raise.h"

namespace vyx::image {

namespace {

// The datatype cell for image!, which names the target type when a to conversion is refused.
const Cell IMAGE_TYPE{TYPE_DATATYPE, TYPE_IMAGE, 0, 0};
// Zero size, head 0 and no pixel node.
const Cell EMPTY_IMAGE{TYPE_IMAGE, 0, 0, 0};

// Height goes in the upper 16 bits and width in the lower 16, so 3x2 packs to 0x00020003; bits of
// the height above 16 shift out.
uint32_t size_word(uint32_t w, uint32_t h) { return (h << 16) | (w & 0xFFFF); }

// The pixels of an image with a node (raises access/bad-media once released).
uint8_t* pixels_of(const Cell* img) { return imaging::lock_pixels(img->data2); }

// This helper and out_of_range both raise with a local copy of the offending value and never
// return.
[[noreturn]] void invalid_arg(const Cell* value) {
    Cell v = *value;
    raise_error(err::script_invalid_arg, &v);
}

[[noreturn]] void out_of_range(const Cell* value) {
    Cell v = *value;
    raise_error(err::script_out_of_range, &v);
}

// Tells an object that owns the image about a change to it.
void tell_owner(const Cell* img, series::Change action, bool done, const Cell* value, uint32_t index, uint32_t count) {
    // An image without a node has no pixels and reports nothing.
    if (img->data2) series::notify(img, action, done, value, int32_t(index), int32_t(count));
}

// The pixel word of a tuple: R, G, B from its first three bytes, A = 255 - the
// fourth (opaque for a 3-byte tuple).
void tuple_to_pixel(const Cell* t, uint8_t* p) {
    p[0] = tuple::byte_at(t, 2);
    p[1] = tuple::byte_at(t, 1);
    p[2] = tuple::byte_at(t, 0);
    p[3] = uint8_t(255 - (tuple::length(t) >= 4 ? tuple::byte_at(t, 3) : 0));
}

// A new image of the rectangle at (x, y), w x h, of `img` (inside it) into
// `target`; a rectangle without area gives an empty image.
const Cell* copy_rect(const Cell* img, Cell* target, int64_t x, int64_t y, int64_t w, int64_t h) {
    // Callers keep the rectangle inside img; only the empty case is handled here.
    if (w <= 0 || h <= 0) {
        *target = EMPTY_IMAGE;
        return target;
    }
    const uint8_t* src = pixels_of(img);
    uint8_t* px = imaging::alloc_pixels(uint32_t(w), uint32_t(h));
    if (!px) raise_error(err::internal_no_memory);
    // The w x h block at (x, y) is copied out of a source whose rows are width(img) pixels long.
    imaging::clip(src, width(img), uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), px);
    return make_from_pixels(target, uint32_t(w), uint32_t(h), px);
}

}  // namespace

// ---------------------------------------------------------------- entry points

Cell* make_from_pixels(Cell* target, uint32_t w, uint32_t h, uint8_t* pixels) {
    // A zero side frees the buffer and keeps only the size, so data2 stays 0 and no node exists.
    if (w == 0 || h == 0) {
        std::free(pixels);
        *target = Cell{TYPE_IMAGE, 0, 0, size_word(w, h)};
        return target;
    }
    *target = Cell{TYPE_IMAGE, 0, 0, size_word(w, h)};
    // The node takes over the buffer; pixels_of reaches it later through data2.
    Node node = imaging::make_node(w, h, pixels);
    target->data2 = node;
    return target;
}

// Only the bytes from the binary's head are sniffed; a non-negative result is a format id.
bool known_format(const Cell* bin) {
    Cell b = *bin;
    return imaging::sniff_format(binary::rs_head(&b), binary::rs_length(&b)) >= 0;
}

const Cell* encode(const Cell* img, Cell* target, int format) {
    // Outside the BMP..TIFF range a message is printed and none is returned instead of raising; a
    // target that is not already none is overwritten with none.
    if (format < imaging::IMAGE_BMP || format > imaging::IMAGE_TIFF) {
        write_byte_string("Cannot find image encoder\n");
        if (target && type_of(target) != TYPE_NONE) *target = NONE_CELL;
        return &NONE_CELL;
    }
    // An empty or node-less image raises bad-media, as does an encoder that fails.
    if (pixel_count(img) == 0 || !img->data2) raise_error(err::access_bad_media);
    std::vector<uint8_t> out;
    if (!imaging::encode(pixels_of(img), width(img), height(img), format, out))
        raise_error(err::access_bad_media);
    // With no target, or a none target, a new binary is loaded; otherwise the encoded bytes are
    // written into target.
    if (!target || type_of(target) == TYPE_NONE) return binary::load(out.data(), uint32_t(out.size()));
    return binary::make_from(target, out.data(), uint32_t(out.size()));
}

namespace {

const Cell* decode_bytes(const uint8_t* bytes, size_t n) {
    imaging::Bitmap bmp;
    // A failed decode raises; on success the image is built in a newly pushed stack slot.
    if (!imaging::decode(bytes, n, bmp)) raise_error(err::access_bad_media);
    Cell* slot = stack::push_slot();
    *slot = EMPTY_IMAGE;
    // A decoded bitmap with a zero side gives a size-only image, and its buffer is freed.
    return make_from_pixels(slot, bmp.width, bmp.height, bmp.pixels);
}

}  // namespace

const Cell* decode(const Cell* data) {
    Cell d = *data;
    if (type_of(&d) == TYPE_BINARY) {
        // An unrecognised binary gives none rather than an error; the file branch has no such
        // check, so unreadable file contents raise bad-media in decode_bytes.
        if (!known_format(&d)) return &NONE_CELL;
        // The bytes are copied out: decoding allocates nothing in the series
        // heap before it is done, but the copy keeps that from mattering.
        std::vector<uint8_t> bytes(binary::rs_head(&d), binary::rs_head(&d) + binary::rs_length(&d));
        return decode_bytes(bytes.data(), bytes.size());
    }
    // A file: read whole, then decoded.
    platform::Bytes bytes;
    // Any value other than a binary is read as a file.
    simple_io::read_bytes(&d, bytes);
    return decode_bytes(bytes.data(), bytes.size());
}

Cell* extract_channels(const Cell* img, int channel) {
    uint32_t n = pixel_count(img);
    // The bytes per pixel in the result: 4 for argb, 3 for rgb, 1 for alpha.
    uint32_t unit = channel == CHANNEL_ARGB ? 4 : channel == CHANNEL_RGB ? 3 : 1;
    // An image with no pixels gives an empty binary.
    if (n == 0 || !img->data2) return binary::push(0);
    const uint8_t* px = pixels_of(img);
    // argb returns the stored bytes unchanged, so each pixel comes out as B, G, R, opacity.
    if (channel == CHANNEL_ARGB) return binary::load(px, n * 4);
    std::vector<uint8_t> out(size_t(n) * unit);
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t* p = px + size_t(i) * 4;
        // rgb reorders each pixel to R, G, B. The alpha channel gives one byte per pixel, 255
        // minus opacity, so an opaque pixel reads 0.
        if (channel == CHANNEL_RGB) {
            out[size_t(i) * 3] = p[2];
            out[size_t(i) * 3 + 1] = p[1];
            out[size_t(i) * 3 + 2] = p[0];
        } else {
            out[i] = uint8_t(255 - p[3]);
        }
    }
    return binary::load(out.data(), uint32_t(out.size()));
}

const Cell* set_channels(Cell* img, const Cell* value, int channel) {
    uint32_t n = pixel_count(img);
    int t = type_of(value);
    // The type check comes before the empty test, so even a 0x0 image rejects other types.
    if (t != TYPE_BINARY && t != TYPE_TUPLE && t != TYPE_INTEGER) invalid_arg(value);
    // An empty image is left alone and no change is reported.
    if (n == 0 || !img->data2) return value;
    uint8_t* px = pixels_of(img);
    if (t == TYPE_BINARY) {
        Cell b = *value;
        const uint8_t* src = binary::rs_head(&b);
        uint32_t len = binary::rs_length(&b);
        if (channel == CHANNEL_ARGB) {
            // Writing starts at pixel 0, not at the head. A short binary changes only the leading
            // pixels, and extra bytes are ignored.
            std::memcpy(px, src, std::min<size_t>(len, size_t(n) * 4));
        } else if (channel == CHANNEL_RGB) {
            // Only whole triples count: a 7-byte binary on a 10-pixel image sets 2 pixels.
            uint32_t k = std::min(len / 3, n);
            for (uint32_t i = 0; i < k; i++) {
                px[i * 4 + 2] = src[i * 3];
                px[i * 4 + 1] = src[i * 3 + 1];
                px[i * 4] = src[i * 3 + 2];
            }
        } else {
            uint32_t k = std::min(len, n);
            for (uint32_t i = 0; i < k; i++) px[i * 4 + 3] = uint8_t(255 - src[i]);
        }
        // A binary write is reported as one poke at the head index with count 0, the same as the
        // fill below.
        tell_owner(img, series::Change::POKE, false, value, img->data1, 0);
        return value;
    }
    uint8_t b[4] = {0, 0, 0, 0};
    if (t == TYPE_TUPLE) {
        // A tuple supplies up to four bytes, with missing bytes left zero. An integer supplies its
        // low four bytes lowest first, so 0x11223344 yields b = {0x44, 0x33, 0x22, 0x11}.
        for (int i = 0; i < 4 && i < tuple::length(value); i++) b[i] = tuple::byte_at(value, i);
    } else {
        uint32_t v = value->data2;
        for (int i = 0; i < 4; i++) b[i] = uint8_t(v >> (8 * i));
    }
    // Every pixel gets the same value. For argb, b[0..2] are R, G, B and b[3] is transparency, so
    // the integer above gives red 0x44, green 0x33, blue 0x22 and opacity 0xEE. For alpha only
    // b[0] is used.
    for (uint32_t i = 0; i < n; i++) {
        uint8_t* p = px + size_t(i) * 4;
        if (channel == CHANNEL_ARGB) {
            p[0] = b[2], p[1] = b[1], p[2] = b[0], p[3] = uint8_t(255 - b[3]);
        } else if (channel == CHANNEL_RGB) {
            p[0] = b[2], p[1] = b[1], p[2] = b[0];
        } else {
            p[3] = uint8_t(255 - b[0]);
        }
    }
    tell_owner(img, series::Change::POKE, false, value, img->data1, 0);
    return value;
}

const Cell* get_pixel(const Cell* img, uint32_t offset) {
    // The offset counts from pixel 0, not from the head. An offset past the last pixel, or a
    // missing node, gives none.
    if (offset >= pixel_count(img) || !img->data2) return &NONE_CELL;
    const uint8_t* p = pixels_of(img) + size_t(offset) * 4;
    // The result tuple is R.G.B.transparency, built in a pushed stack slot.
    uint8_t rgba[4] = {p[2], p[1], p[0], uint8_t(255 - p[3])};
    Cell* slot = stack::push_slot();
    *slot = Cell{TYPE_TUPLE, 0, 0, 0};
    return tuple::make_at(slot, rgba, 4);
}

// Returns an absolute offset in [0, w*h]. out_of_range is non-null only for pick and poke, which
// use it to tell an index that lands on no pixel.
uint32_t pixel_offset(const Cell* img, const Cell* index, int base, bool* out_of_range) {
    int64_t w = width(img), h = height(img), n = w * h;
    int64_t head = img->data1;
    int64_t idx;
    if (type_of(index) == TYPE_PAIR) {
        int64_t x = pair::x(index), y = pair::y(index);
        if (out_of_range) {
            // A pair is tested against the whole image, not against the head; when it falls
            // outside, the head is returned clamped to w*h.
            bool inside = base == 1 ? (x >= 1 && x <= w && y >= 1 && y <= h) : (x >= 0 && x < w && y >= 0 && y < h);
            if (!inside) {
                *out_of_range = true;
                return uint32_t(std::min(head, n));
            }
        }
        // For base 1 only y is lowered; x's extra one is removed when base is subtracted below.
        // With width 4, pair 2x3 gives idx 2*4+2 = 10 and offset head+9, which is column 1 of row
        // 2 counting from 0.
        if (base == 1 && y > 0) y--;
        idx = y * w + x;
    } else {
        idx = int32_t(index->data2);
    }
    // Index 0 or a negative index is not shifted in base 1. Pick -1 at head 5 therefore reads
    // offset 4, while pick 0 stays at the head and is flagged as outside because idx is 0.
    if (base == 1 && idx <= 0) base = 0;
    int64_t offset = head + idx - base;
    // Offsets before 0 or at or past w*h are clamped, and idx is zeroed to mark them outside. With
    // head 0, integer 3 in base 1 gives offset 2.
    if (offset < 0) {
        offset = 0;
        idx = 0;
    } else if (offset >= n) {
        offset = n;
        idx = 0;
    }
    if (out_of_range) *out_of_range = idx == 0;
    return uint32_t(offset);
}

// Words are taken from the block's head and given successive pixels from the image's head. The
// loop stops at count or at the block's end, and pixels past the image's end give none.
void assign_words(const Cell* words, const Cell* img, uint32_t count) {
    Cell list = *words;
    Cell image = *img;
    for (uint32_t i = 0; i < count && list.data1 + i < blk::size(list.data2); i++) {
        Cell w = *blk::at(list.data2, list.data1 + i);
        // get_pixel pushes a tuple slot; the value is copied out and the top restored, so the loop
        // leaves the stack as it found it.
        Cell* top = stack::top;
        Cell v = *get_pixel(&image, image.data1 + i);
        stack::top = top;
        context::set(&w, &v);
    }
}

void release(const Cell* img) {
    // Only an image with a node has memory to release.
    if (img->data2) imaging::release(img->data2);
}

// ---------------------------------------------------------------- actions

namespace {

// make image! 2x2, make image! [size rgb-or-colour alpha].
const Cell* to(Cell* proto, Cell* spec, int type);

// Pairs and blocks build a new image; any other spec is handed to to.
const Cell* make(Cell* proto, Cell* spec, int type) {
    int t = type_of(spec);
    if (t != TYPE_PAIR && t != TYPE_BLOCK) return to(proto, spec, type);
    Cell* result = stack::push_slot();
    *result = EMPTY_IMAGE;
    Cell size = *spec, rgb = NONE_CELL, alpha = NONE_CELL;
    if (t == TYPE_BLOCK) {
        uint32_t k = blk::length(spec);
        // An empty block copies proto, which must itself be an image.
        if (k == 0) {
            if (type_of(proto) != TYPE_IMAGE) invalid_arg(spec);
            auto copy = reinterpret_cast<act::Copy>(get_handler(TYPE_IMAGE, A_COPY));
            return copy(proto, result, nullptr, false, nullptr);
        }
        const Cell* items = blk::at(spec->data2, spec->data1);
        size = items[0];
        if (type_of(&size) != TYPE_PAIR) invalid_arg(&size);
        if (k > 1) {
            rgb = items[1];
            if (type_of(&rgb) != TYPE_BINARY && type_of(&rgb) != TYPE_TUPLE) invalid_arg(&rgb);
        }
        if (k > 2) {
            alpha = items[2];
            if (type_of(&alpha) != TYPE_BINARY) invalid_arg(&alpha);
        }
    }
    // Negative sides clamp to 0; a side above MAX_SIDE raises out-of-range with the size.
    int64_t w = std::max<int32_t>(0, pair::x(&size)), h = std::max<int32_t>(0, pair::y(&size));
    if (w > imaging::MAX_SIDE || h > imaging::MAX_SIDE) out_of_range(&size);
    // A zero side gives a size-only image: 0x5 keeps size word 0x00050000 and no node.
    if (w == 0 || h == 0) {
        result->data3 = size_word(uint32_t(w), uint32_t(h));
        return result;
    }
    uint32_t n = uint32_t(w * h);
    uint8_t* px = imaging::alloc_pixels(uint32_t(w), uint32_t(h));
    if (!px) raise_error(err::internal_no_memory);
    // A tuple colour fills every pixel, and any alpha binary is then ignored.
    if (type_of(&rgb) == TYPE_TUPLE) {
        uint8_t colour[4];
        tuple_to_pixel(&rgb, colour);
        for (uint32_t i = 0; i < n; i++) std::memcpy(px + size_t(i) * 4, colour, 4);
    } else {
        // Without a colour, pixels start as 0xFF bytes (white and opaque). The rgb binary then
        // overwrites min(len/3, n) pixels, and the alpha binary sets min(len, n) opacities, each
        // 255 minus the given byte.
        std::memset(px, 0xFF, size_t(n) * 4);
        if (type_of(&rgb) == TYPE_BINARY) {
            const uint8_t* src = binary::rs_head(&rgb);
            uint32_t k = std::min(binary::rs_length(&rgb) / 3, n);
            for (uint32_t i = 0; i < k; i++) {
                px[i * 4] = src[i * 3 + 2];
                px[i * 4 + 1] = src[i * 3 + 1];
                px[i * 4 + 2] = src[i * 3];
            }
        }
        if (type_of(&alpha) == TYPE_BINARY) {
            const uint8_t* src = binary::rs_head(&alpha);
            uint32_t k = std::min(binary::rs_length(&alpha), n);
            for (uint32_t i = 0; i < k; i++) px[i * 4 + 3] = uint8_t(255 - src[i]);
        }
    }
    return make_from_pixels(result, uint32_t(w), uint32_t(h), px);
}

// An image is copied; a face (an object with a type and a size) gives what
// the view captures of it, and with no view to capture that is none.
const Cell* to(Cell*, Cell* spec, int) {
    // An image is copied through the registered copy action, so the result starts at spec's head,
    // as copy does.
    if (type_of(spec) == TYPE_IMAGE) {
        Cell* result = stack::push_slot();
        *result = EMPTY_IMAGE;
        auto copy = reinterpret_cast<act::Copy>(get_handler(TYPE_IMAGE, A_COPY));
        return copy(spec, result, nullptr, false, nullptr);
    }
    if (type_of(spec) == TYPE_OBJECT) {
        // Only the presence of both fields is tested; their values are not read.
        Cell type_word = series::named_word("type"), size_word_ = series::named_word("size");
        if (object::find_field(spec, word::symbol_of(&type_word)) >= 0 &&
            object::find_field(spec, word::symbol_of(&size_word_)) >= 0)
            return &NONE_CELL;
    }
    Cell s = *spec;
    // Any other spec raises a bad to-argument error naming image!.
    raise_error(err::script_bad_to_arg, &IMAGE_TYPE, &s);
}

// The construction text. The RGB digits run from the head; so do the alpha
// digits, so that both parts describe the same pixels.
int serialize(Cell* value, Cell* buffer, bool only, bool flat, int part, int level) {
    static const char HEX[] = "0123456789ABCDEF";
    Cell img = *value;
    uint32_t w = width(&img), h = height(&img), n = w * h;
    // inner indents the digit lines by level*4 spaces, and outer indents the closing brace one
    // level less.
    std::string inner(size_t(std::max(level, 0)) * 4, ' ');
    std::string outer(size_t(std::max(level - 1, 0)) * 4, ' ');
    std::string text;
    // left is the character budget still unused; a part at NO_LIMIT disables the early stops. done
    // appends the text to buffer and returns left, which is negative once the budget is overrun.
    int left = part;
    bool limited = part < NO_LIMIT;
    auto add = [&](std::string_view s) {
        text.append(s);
        left -= int(s.size());
    };
    auto done = [&] {
        string::concatenate_literal(buffer, text, NO_LIMIT);
        return left;
    };
    if (!only) add("make image! [");
    add(std::to_string(w) + "x" + std::to_string(h));
    // A size-only image molds as make image! [0x5 #{}].
    if (!img.data2 || n == 0) {
        add(" #{}");
        if (!only) add("]");
        return done();
    }
    const uint8_t* px = pixels_of(&img);
    // The size is written in full, but pixel digits start at the head; a head at or past the end
    // leaves k at 0.
    uint32_t head = std::min(img.data1, n), k = n - head;
    // Line breaks apply once 4*k exceeds 30, that is from 8 pixels on.
    bool lines = !flat && 4 * uint64_t(k) > 30;
    add(" #{");
    if (lines) add("\n" + inner);
    bool any_alpha = false;
    for (uint32_t i = 0; i < k; i++) {
        const uint8_t* p = px + size_t(head + i) * 4;
        // Six digits per pixel in R, G, B order. An opaque 2x1 image of red then blue, molded
        // unflat at indent 0, gives make image! [2x1 #{FF00000000FF}].
        char d[6] = {HEX[p[2] >> 4], HEX[p[2] & 15], HEX[p[1] >> 4], HEX[p[1] & 15], HEX[p[0] >> 4], HEX[p[0] & 15]};
        add(std::string_view(d, 6));
        any_alpha |= p[3] != 255;
        // A break follows every tenth pixel, so when k is a multiple of 10 the last break is
        // already in place and no closing newline is added below.
        if (!flat && (i + 1) % 10 == 0) add("\n" + inner);
        // Once the budget is spent, output stops mid-block with no closing braces.
        if (limited && left <= 0) return done();
    }
    if (lines && k % 10 != 0) add("\n" + outer);
    add("}");
    // The alpha block appears only when some pixel is not fully opaque; its digits are
    // transparency, 255 minus the stored opacity.
    if (any_alpha) {
        add(" #{");
        if (!flat) add("\n" + inner);
        for (uint32_t i = 0; i < k; i++) {
            uint8_t a = uint8_t(255 - px[size_t(head + i) * 4 + 3]);
            char d[2] = {HEX[a >> 4], HEX[a & 15]};
            add(std::string_view(d, 2));
            // Unlike the RGB block, no break follows the last value, because a newline and the
            // outer indent always close this block when not flat.
            if (!flat && (i + 1) % 10 == 0 && i + 1 < k) add("\n" + inner);
            if (limited && left <= 0) return done();
        }
        if (!flat) add("\n" + outer);
        add("}");
    }
    if (!only) add("]");
    return done();
}

// form writes the full unflat construction text at level 0.
int form(Cell* value, Cell* buffer, int part) { return serialize(value, buffer, false, false, part, 0); }

// mold indents one level deeper than the indent it is given.
int mold(Cell* value, Cell* buffer, bool only, bool, bool flat, int part, int indent) {
    return serialize(value, buffer, only, flat, part, indent + 1);
}

const Cell* pick(Cell* img, int index, Cell* boxed) {
    // A pair or integer in boxed takes precedence over the plain index.
    Cell i = boxed && (type_of(boxed) == TYPE_PAIR || type_of(boxed) == TYPE_INTEGER)
                 ? *boxed
                 : Cell{TYPE_INTEGER, 0, uint32_t(index), 0};
    bool outside = false;
    // Base 1, so index 1 is the pixel at the head.
    uint32_t offset = pixel_offset(img, &i, 1, &outside);
    // An index outside gives none here; poke instead raises with the index, and does so before it
    // checks the data type.
    if (outside) return &NONE_CELL;
    return get_pixel(img, offset);
}

const Cell* poke(Cell* img, int index, Cell* data, Cell* boxed) {
    Cell i = boxed && (type_of(boxed) == TYPE_PAIR || type_of(boxed) == TYPE_INTEGER)
                 ? *boxed
                 : Cell{TYPE_INTEGER, 0, uint32_t(index), 0};
    bool outside = false;
    uint32_t offset = pixel_offset(img, &i, 1, &outside);
    if (outside) out_of_range(&i);
    if (type_of(data) != TYPE_TUPLE) invalid_arg(data);
    // The pixel is overwritten in place and reported with its absolute offset and a count of 1.
    tuple_to_pixel(data, pixels_of(img) + size_t(offset) * 4);
    tell_owner(img, series::Change::POKE, false, data, offset, 1);
    return data;
}

const Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, bool) {
    int t = type_of(element);
    if (t == TYPE_INTEGER || t == TYPE_PAIR) {
        // Integer and pair elements pick, or poke when a value is being set.
        if (value) return poke(parent, int32_t(element->data2), value, element);
        return pick(parent, int32_t(element->data2), element);
    }
    if (t == TYPE_WORD) {
        // Words are matched by resolved symbol. size can only be read, so setting it falls through
        // to the invalid-path error; argb, rgb and alpha map to channels.
        static const char* const names[] = {"size", "argb", "rgb", "alpha"};
        int found = -1;
        for (int k = 0; k < 4; k++) {
            Cell w = series::named_word(names[k]);
            if (symbol::resolve(word::symbol_of(&w)) == symbol::resolve(word::symbol_of(element))) found = k;
        }
        if (found == 0 && !value) {
            Cell* slot = stack::push_slot();
            *slot = Cell{TYPE_PAIR, 0, 0, 0};
            return pair::make_at(slot, int32_t(width(parent)), int32_t(height(parent)));
        }
        if (found > 0) {
            int channel = found == 1 ? CHANNEL_ARGB : found == 2 ? CHANNEL_RGB : CHANNEL_ALPHA;
            if (value) return set_channels(parent, value, channel);
            return extract_channels(parent, channel);
        }
    }
    Cell p = *path, e = *element;
    raise_error(err::script_invalid_path, &p, &e);
}

// Equal pixel counts compare by their memory bytes; shapes that differ are
// never equal (the narrower image orders first).
int compare(Cell* a, Cell* b, int op) {
    // Only another image can be compared.
    if (type_of(b) != TYPE_IMAGE) return NOT_COMPARABLE;
    // same means the same node and the same head. COMP_SAME decides on this alone and gives -1
    // otherwise.
    bool same = a->data2 == b->data2 && a->data1 == b->data1;
    if (op == COMP_SAME) return same ? 0 : -1;
    if (same && (op == COMP_EQUAL || op == COMP_NOT_EQUAL || op == COMP_STRICT_EQUAL)) return 0;
    switch (op) {
    case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_SORT: case COMP_CASE_SORT:
    case COMP_FIND:
        break;
    default:
        return NOT_COMPARABLE;
    }
    // Ordering goes by pixel count, then by the bytes of all pixel memory from pixel 0 (heads are
    // ignored), then narrower first. A 2x3 and a 3x2 with identical bytes give -1. Node-less
    // images count as 0 pixels, so any two of them are equal.
    uint32_t na = a->data2 ? pixel_count(a) : 0, nb = b->data2 ? pixel_count(b) : 0;
    if (na != nb) return na < nb ? -1 : 1;
    if (na == 0) return 0;
    int r = std::memcmp(pixels_of(a), pixels_of(b), size_t(na) * 4);
    if (r) return r < 0 ? -1 : 1;
    if (width(a) != width(b)) return width(a) < width(b) ? -1 : 1;
    return 0;
}

// at uses base 1 and skip uses base 0. Both clamp into [0, count] without raising, and at 0 leaves
// the head where it is.
void at() {
    Cell* img = stack::arguments;
    img->data1 = pixel_offset(img, img + 1, 1, nullptr);
}

void skip() {
    Cell* img = stack::arguments;
    img->data1 = pixel_offset(img, img + 1, 0, nullptr);
}

void back() {
    Cell* img = stack::arguments;
    // back stops at 0, and a head beyond the count is pulled back to the count.
    if (img->data1 > 0) img->data1 = std::min(img->data1 - 1, pixel_count(img));
}

void next() {
    Cell* img = stack::arguments;
    // next stops at the count, which is the tail.
    if (img->data1 + 1 <= pixel_count(img)) img->data1++;
}

// The tail position is the same count that length returns and that next and back stop at.
void tail() { stack::arguments->data1 = pixel_count(stack::arguments); }

void is_tail() {
    bool at_tail = stack::arguments->data1 >= pixel_count(stack::arguments);
    logic::box(at_tail);
}

int length(Cell* img) { return int(pixel_count(img)); }

void change(Cell* img, Cell* value, int part, bool, int dup) {
    // /part and /dup above 1 are not supported and raise not-done.
    if (part >= 0 || dup > 1) raise_error(err::internal_not_done);
    uint32_t n = pixel_count(img), w = width(img);
    if (type_of(value) == TYPE_TUPLE) {
        // A tuple needs the head on a pixel. The tuple overwrites that pixel and advances the head
        // by one, with reports before and after naming the changed index.
        if (img->data1 >= n) {
            Cell one{TYPE_INTEGER, 0, 1, 0};
            out_of_range(&one);
        }
        tell_owner(img, series::Change::CHANGE, false, nullptr, img->data1, 1);
        tuple_to_pixel(value, pixels_of(img) + size_t(img->data1) * 4);
        img->data1++;
        tell_owner(img, series::Change::CHANGE, true, nullptr, img->data1 - 1, 1);
        return;
    }
    // Values other than a tuple or an image raise invalid-type, naming the value's datatype.
    if (type_of(value) != TYPE_IMAGE) {
        Cell dt{TYPE_DATATYPE, uint32_t(type_of(value)), 0, 0};
        raise_error(err::script_invalid_type, &dt);
    }
    // At the tail, changing with an image does nothing.
    if (img->data1 >= n) return;
    tell_owner(img, series::Change::CHANGE, false, nullptr, img->data1, 0);
    // The value is copied as a rectangle whose top-left corner sits at the head's column and row,
    // clipped at the right and bottom edges. The source is read from its pixel 0, whatever its own
    // head is.
    uint32_t x0 = img->data1 % w, y0 = img->data1 / w;
    uint32_t sw = width(value), sh = height(value);
    uint32_t cw = std::min(sw, w - x0), ch = std::min(sh, height(img) - y0);
    if (value->data2 && sw && sh) {
        const uint8_t* src = pixels_of(value);
        uint8_t* dst = pixels_of(img);
        // The source may be the image itself: rows written early would then
        // be read later as source rows, so its rows are taken first.
        std::vector<uint8_t> own;
        // When both share a node, only the ch rows of sw pixels that will be read are copied out
        // first.
        if (value->data2 == img->data2) {
            own.assign(src, src + size_t(ch) * sw * 4);
            src = own.data();
        }
        for (uint32_t r = 0; r < ch; r++)
            std::memcpy(dst + (size_t(y0 + r) * w + x0) * 4, src + size_t(r) * sw * 4, size_t(cw) * 4);
    }
    uint32_t old_head = img->data1;
    // The head moves just past the last pixel written in the last row. In a 4x4 image at head 5
    // (x0 1, y0 1), a 2x2 value fills rows 1-2, columns 1-2, and the head becomes (1+2-1)*4 + 3 =
    // 11.
    if (ch > 0) img->data1 = (y0 + ch - 1) * w + std::min(x0 + sw, w);
    // The closing report gives the old head and the area written, cw*ch.
    tell_owner(img, series::Change::CHANGE, true, nullptr, old_head, cw * ch);
}

const Cell* copy(Cell* img, Cell* result, Cell* part, bool, Cell*) {
    int64_t w = width(img), h = height(img), n = w * h, head = std::min<int64_t>(img->data1, n);
    if (n == 0 || !img->data2) {
        *result = EMPTY_IMAGE;
        return result;
    }
    int64_t x0 = head % w, y0 = head / w;
    // Without part, the result is the rectangle from the head's column to the right edge and from
    // the head's row to the bottom, not the run of pixels to the tail: a 4x3 image at head 5
    // yields 3x2 from (1,1). At the tail y0 equals h, so the copy is empty.
    if (!part) return copy_rect(img, result, x0, y0, w - x0, h - y0);
    switch (type_of(part)) {
    case TYPE_INTEGER:
        // An integer part is not supported and raises not-done.
        raise_error(err::internal_not_done);
    case TYPE_PAIR: {
        int64_t px = pair::x(part), py = pair::y(part);
        // A positive pair gives a size measured from the head and clipped to the edges. Mixed
        // signs, a zero, or a head at the matching end give an empty image.
        if (px > 0 && py > 0 && head < n) return copy_rect(img, result, x0, y0, std::min(px, w - x0), std::min(py, h - y0));
        // A negative pair takes the rectangle to the left of and above the head, including the
        // head's row. In a 4x4 image at head 6 (x0 2, y0 1), -2x-2 gives columns 0-1 of rows 0-1;
        // larger counts clamp at column and row 0.
        if (px < 0 && py < 0 && head > 0) {
            int64_t c = -px, r = -py, cw, rh;
            // A head in column 0 measures its columns back from the right edge.
            if (x0 == 0) x0 = w;
            if (c > x0) cw = x0, x0 = 0;
            else cw = c, x0 -= c;
            if (y0 < h) y0++;
            if (r > y0) rh = y0, y0 = 0;
            else rh = r, y0 -= r;
            return copy_rect(img, result, x0, y0, cw, rh);
        }
        *result = EMPTY_IMAGE;
        return result;
    }
    case TYPE_IMAGE: {
        // An image part must share this node. The rectangle spans the two heads in either order:
        // heads 1 and 10 in a 4-wide image give 1x2 at (1,0). If the second corner's column is not
        // to the right, or both heads share a row, the copy is empty.
        if (part->data2 != img->data2) {
            Cell word = series::named_word("part"), p = *part;
            raise_error(err::script_invalid_refine_arg, &word, &p);
        }
        int64_t a = head, b = std::min<int64_t>(part->data1, n);
        if (a > b) std::swap(a, b);
        int64_t ax = a % w, ay = a / w, bx = b % w, by = b / w;
        return copy_rect(img, result, ax, ay, bx - ax, by - ay);
    }
    default: {
        Cell word = series::named_word("part"), p = *part;
        raise_error(err::script_invalid_refine_arg, &word, &p);
    }
    }
}

// Marking: the node, then (the first time in a collection) its handle record.
void mark(const Cell* img) {
    if (img->data2 && collector::mark_node(img->data2)) imaging::mark_node(img->data2);
}

// ---------------------------------------------------------------- codecs

template <int FORMAT>
void encode_routine() {
    // Only the image argument is read, and with no target, encode returns either a new binary or
    // none.
    Cell* args = stack::arguments;
    const Cell* r = encode(&args[0], nullptr, FORMAT);
    stack::set_last(r);
}

void decode_routine() {
    // The argument, a binary or a file, goes through decode, and the result becomes the routine's
    // last value.
    const Cell* r = decode(stack::arguments);
    stack::set_last(r);
}

// Each format registers its own encoder; the decode routines share one decoder that is not tied to
// the format named in its path.
VYX_ROUTINE_AS("codecs/png/encode", "img [image!] where [any-type!]", encode_routine<imaging::IMAGE_PNG>);
VYX_ROUTINE_AS("codecs/png/decode", "data [any-type!]", decode_routine);
VYX_ROUTINE_AS("codecs/jpeg/encode", "img [image!] where [any-type!]", encode_routine<imaging::IMAGE_JPEG>);
VYX_ROUTINE_AS("codecs/jpeg/decode", "data [any-type!]", decode_routine);
VYX_ROUTINE_AS("codecs/bmp/encode", "img [image!] where [any-type!]", encode_routine<imaging::IMAGE_BMP>);
VYX_ROUTINE_AS("codecs/bmp/decode", "data [any-type!]", decode_routine);
VYX_ROUTINE_AS("codecs/gif/encode", "img [image!] where [any-type!]", encode_routine<imaging::IMAGE_GIF>);
VYX_ROUTINE_AS("codecs/gif/decode", "data [any-type!]", decode_routine);
VYX_ROUTINE_AS("codecs/tiff/encode", "img [image!] where [any-type!]", encode_routine<imaging::IMAGE_TIFF>);
VYX_ROUTINE_AS("codecs/tiff/decode", "data [any-type!]", decode_routine);

}  // namespace

void register_type() {
    // The imaging factory is set up before the type's handlers are registered; head, head?, index?
    // and modify are inherited from the series type.
    imaging::init_factory();
    Registration(TYPE_IMAGE, TYPE_SERIES, "image!")
        .marker(mark, true)
        .hasher(hash_payload_bytes<1, 8>)
        .on<A_MAKE>(make)
        .on<A_TO>(to)
        .on<A_FORM>(form)
        .on<A_MOLD>(mold)
        .on<A_EVAL_PATH>(eval_path)
        .on<A_COMPARE>(compare)
        .on<A_AT>(at)
        .on<A_BACK>(back)
        .on<A_CHANGE>(change)
        .on<A_COPY>(copy)
        .inherit({A_HEAD, A_HEAD_Q, A_INDEX_Q, A_MODIFY})
        .on<A_LENGTH_Q>(length)
        .on<A_NEXT>(next)
        .on<A_PICK>(pick)
        .on<A_POKE>(poke)
        .on<A_SKIP>(skip)
        .on<A_TAIL>(tail)
        .on<A_TAIL_Q>(is_tail)
        .commit();
}

}  // namespace vyx::image
