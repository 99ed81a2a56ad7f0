#pragma once
// Small fixtures for the viewer's sound tests: a temporary folder and WAV files made on the spot.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace cam::viewer::test {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/cam_viewer_XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

struct Wav {
    uint16_t format_tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 8000;
    uint16_t bits = 16;
    std::vector<uint8_t> data;
    std::optional<uint32_t> declared_size;  // the data chunk's size field, when not the real one
};

// `samples` 16-bit mono samples at 8 kHz, none of whose bytes is zero (so that silence, which
// is all zeros, tells apart from it).
inline Wav tone(size_t samples) {
    Wav w;
    for (size_t i = 0; i < samples; ++i) {
        const int16_t s = (i / 8) % 2 ? int16_t(0x1111) : int16_t(-0x2222);
        w.data.push_back(uint8_t(s & 0xFF));
        w.data.push_back(uint8_t((s >> 8) & 0xFF));
    }
    return w;
}

inline bool write_wav(const std::string& path, const Wav& w) {
    std::vector<uint8_t> b;
    auto u16 = [&](uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    const uint16_t align = uint16_t(w.channels * w.bits / 8);
    tag("RIFF");
    u32(uint32_t(36 + w.data.size()));
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(w.format_tag);
    u16(w.channels);
    u32(w.rate);
    u32(w.rate * align);
    u16(align);
    u16(w.bits);
    tag("data");
    u32(w.declared_size.value_or(uint32_t(w.data.size())));
    b.insert(b.end(), w.data.begin(), w.data.end());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return bool(out);
}

}  // namespace cam::viewer::test
