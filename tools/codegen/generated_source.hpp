#pragma once
// Helpers shared by the build-time generators: reading a whole file, writing constant byte
// arrays as C++ source, and replacing an output file only when its content changes (so that a
// rebuild of the generator does not force the generated code to compile again).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telva::tools {

inline std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// A C++ string literal holding `text` exactly; bytes outside printable ASCII become octal escapes.
inline std::string cpp_string_literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
    }
    out += '"';
    return out;
}

// `static constexpr unsigned char name[N] = {...};` with 20 values a line.
inline void append_byte_array(std::string& out, std::string_view name, std::span<const std::uint8_t> bytes) {
    out += "static constexpr unsigned char ";
    out += name;
    out += "[" + std::to_string(bytes.size()) + "] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) out += "\n    ";
        out += std::to_string(bytes[i]);
        out += ',';
    }
    out += "\n};\n";
}

// Writes `content` to `path` unless the file already holds exactly that. The new content goes to
// a temporary file beside it first, so a broken run never leaves half a source file behind.
inline bool write_if_changed(const std::filesystem::path& path, std::string_view content, std::string& error) {
    if (auto existing = read_whole_file(path);
        existing && std::string_view(reinterpret_cast<const char*>(existing->data()), existing->size()) == content)
        return true;
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    auto staged = path;
    staged += ".tmp";
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out) {
            error = "cannot write " + staged.string();
            return false;
        }
    }
    std::filesystem::rename(staged, path, ec);
    if (ec) {
        error = "cannot replace " + path.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace telva::tools
