// What a process made of one of the machine's files (machine.json, a device's state.json), kept
// with the bytes it was made from: a step that reads the file again parses it only when its bytes
// differ, and every process still sees at once what another wrote. Time stamps and size cannot
// tell: a rename may hand the replaced file's inode to the next file written within the same tick
// of the file system's clock, with the same size. Not locked: callers hold the machine lock, as
// every writer of these files does.
#pragma once
#include <optional>
#include <string>
#include <utility>

#include "sim/json_file.h"

namespace sim {

template <class T>
class CachedFile {
public:
    // The value make(text) gives for the file's text, made again only when the text changed;
    // nothing when the file cannot be read.
    template <class Make>
    std::optional<T> Get(const std::string& path, Make make) {
        std::optional<std::string> text = ReadFileText(path);
        if (!text) {
            Clear();
            return std::nullopt;
        }
        if (!value_ || *text != text_) {
            value_.reset();
            T made = make(*text);
            text_ = std::move(*text);
            value_ = std::move(made);
        }
        return value_;
    }
    // The value of the text the caller has just written to the file.
    void Keep(std::string text, const T& value) {
        text_ = std::move(text);
        value_ = value;
    }
    void Clear() {
        text_.clear();
        value_.reset();
    }

private:
    std::string text_;
    std::optional<T> value_;
};

}  // namespace sim
