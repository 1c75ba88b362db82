#include "commands/message_reader.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "commands/line_tokens.h"
#include "commands/scpi_header.h"

namespace qvx::cmd {
namespace {

// Blocks up to this size are ordinary allocations.
constexpr std::size_t kPooledFrom = std::size_t{1} << 20;
constexpr std::size_t kPoolBuffers = 2;

// Pooled buffers are laid out for the kernel's huge pages: the first large block then takes one
// page fault per 2 MiB instead of one per 4 KiB (about 100 ms less for a full-size waveform).
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::align_val_t kPoolAlignment{kHugePage};

std::uint16_t* new_pooled(std::size_t words) {
    const std::size_t bytes = (words * 2 + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = ::operator new(bytes, kPoolAlignment);
    // Advice only: without huge pages the buffer works the same, page by page.
    ::madvise(memory, bytes, MADV_HUGEPAGE);
    return static_cast<std::uint16_t*>(memory);
}

void delete_pooled(std::uint16_t* words) {
    ::operator delete(words, kPoolAlignment);
}

struct Pool {
    std::mutex mutex;
    std::vector<std::pair<std::uint16_t*, std::size_t>> buffers;  // words, capacity in words
    ~Pool() {
        for (auto& [words, capacity] : buffers) delete_pooled(words);
    }
};

Pool& pool() {
    static Pool instance;
    return instance;
}

}  // namespace

void BlockRelease::operator()(std::uint16_t* words) const noexcept {
    if (words == nullptr) return;
    if (capacity > 0) {
        Pool& p = pool();
        std::scoped_lock lock(p.mutex);
        if (p.buffers.size() < kPoolBuffers) {
            p.buffers.emplace_back(words, capacity);
            return;
        }
        delete_pooled(words);
        return;
    }
    delete[] words;
}

BlockWords take_block_words(std::size_t bytes, std::size_t largest) {
    const std::size_t words = (bytes + 1) / 2;
    if (bytes < kPooledFrom) {
        return BlockWords(new std::uint16_t[words == 0 ? 1 : words], BlockRelease{0});
    }
    // The buffer holds what this block needs (in whole huge pages): a reserve of the largest size
    // for every pooled block would take address space that many small blocks never use.
    (void)largest;
    const std::size_t capacity = (words * 2 + kHugePage - 1) / kHugePage * kHugePage / 2;
    {
        Pool& p = pool();
        std::scoped_lock lock(p.mutex);
        for (auto it = p.buffers.begin(); it != p.buffers.end(); ++it) {
            if (it->second >= words) {
                BlockWords taken(it->first, BlockRelease{it->second});
                p.buffers.erase(it);
                return taken;
            }
        }
    }
    // Pages not written are not taken from the system: the full capacity costs nothing unused.
    return BlockWords(new_pooled(capacity), BlockRelease{capacity});
}

std::size_t ReadEvent::block_bytes() const {
    std::size_t bytes = block.bytes;
    for (const Block& more : more_blocks) bytes += more.bytes;
    return bytes;
}

MessageReader::MessageReader(MessageLimits limits) : limits_(limits) {}

void MessageReader::reset_message() {
    line_.clear();
    event_ = {};
    block_ = {};
    oversize_ = false;
    in_quote_ = false;
    token_start_ = true;
    header_ = true;
    header_started_ = false;
}

void MessageReader::drop_line(ErrorCode code, std::string text, const Sink& sink) {
    reset_message();
    state_ = State::DropLine;
    ReadEvent event;
    event.error = code;
    event.error_text = std::move(text);
    sink(std::move(event));
}

void MessageReader::start_block_data() {
    remaining_ = length_;
    oversize_ = oversize_ || length_ > limits_.block_bytes;
    if (!oversize_) {
        block_.words = take_block_words(static_cast<std::size_t>(length_), limits_.block_bytes);
        if (length_ % 2 != 0) block_.words[length_ / 2] = 0;
        block_.bytes = 0;
    }
    state_ = oversize_ ? State::BlockDrop : State::BlockData;
    if (remaining_ == 0) end_block();
}

void MessageReader::end_block() {
    if (!oversize_) {
        if constexpr (std::endian::native == std::endian::big) {
            for (std::size_t i = 0; i < (block_.bytes + 1) / 2; ++i)
                block_.words[i] =
                    static_cast<std::uint16_t>((block_.words[i] >> 8) | (block_.words[i] << 8));
        }
        if (event_.block_at.empty()) {
            event_.block = std::move(block_);
            event_.has_block = true;
        } else {
            event_.more_blocks.push_back(std::move(block_));
        }
        event_.block_at.push_back(line_.size());
    }
    block_ = {};
    // What follows a block must be a separator: the parser says so when it is not.
    token_start_ = false;
    header_ = false;
    state_ = State::Text;
}

void MessageReader::end_message(const Sink& sink) {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    ReadEvent event;
    if (oversize_) {
        event.error = ErrorCode::TooMuchData;
        event.error_text = "Too much data;block of " + std::to_string(length_) +
                           " bytes, at most " + std::to_string(limits_.block_bytes);
    } else {
        event = std::move(event_);
        for (std::size_t& at : event.block_at) at = std::min(at, line_.size());
        event.text = std::move(line_);
    }
    reset_message();
    state_ = State::Text;
    sink(std::move(event));
}

void MessageReader::text_byte(char c, const Sink& sink) {
    if (c == '\n') {
        end_message(sink);
        return;
    }
    // A CR just at the limit may still be the one before the line end.
    if (line_.size() >= limits_.line_bytes && !(c == '\r' && line_.size() == limits_.line_bytes)) {
        drop_line(ErrorCode::TooMuchData,
                  "Too much data;line over " + std::to_string(limits_.line_bytes) + " bytes", sink);
        return;
    }
    // A block may follow a header at once ("WAVE#14...") or start a token.
    if (c == '#' && !in_quote_ && (token_start_ || header_)) {
        state_ = State::BlockDigits;
        return;
    }
    line_.push_back(c);
    if (in_quote_) {
        if (c == quote_) {
            in_quote_ = false;  // a doubled quote closes and opens again
        }
        return;
    }
    if (c == '"' || c == '\'') {
        in_quote_ = true;
        quote_ = c;
        token_start_ = false;
        header_ = false;
    } else if (c == ';') {
        token_start_ = true;
        header_ = true;
        header_started_ = false;
    } else if (is_separator(c) || c == ',') {
        token_start_ = true;
        if (header_started_) header_ = false;
    } else {
        token_start_ = false;
        if (header_) header_started_ = true;
    }
}

std::span<char> MessageReader::block_space() {
    if (state_ != State::BlockData || remaining_ == 0) return {};
    return {reinterpret_cast<char*>(block_.words.get()) + block_.bytes,
            static_cast<std::size_t>(remaining_)};
}

void MessageReader::block_received(std::size_t n) {
    if (state_ != State::BlockData) return;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining_));
    block_.bytes += n;
    remaining_ -= n;
    if (remaining_ == 0) end_block();
}

void MessageReader::feed(std::span<const char> bytes, const Sink& sink) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        switch (state_) {
            case State::Text: {
                // Text goes one byte at a time: each may end the line, open a quote or start a
                // block.
                const char c = bytes[i++];
                text_byte(c, sink);
                break;
            }
            case State::DropLine: {
                const auto* end =
                    static_cast<const char*>(std::memchr(bytes.data() + i, '\n', bytes.size() - i));
                if (end == nullptr) return;
                i = static_cast<std::size_t>(end - bytes.data()) + 1;
                state_ = State::Text;
                break;
            }
            case State::BlockDigits: {
                const char c = bytes[i++];
                if (c >= '1' && c <= '9') {
                    digits_ = static_cast<std::size_t>(c - '0');
                    length_ = 0;
                    state_ = State::BlockLength;
                    break;
                }
                if (c != '0') {
                    // No block: a number in another base ("#HFF") or a name that begins with '#'.
                    state_ = State::Text;
                    line_.push_back('#');
                    token_start_ = false;
                    text_byte(c, sink);
                    break;
                }
                drop_line(ErrorCode::InvalidBlockData,
                          "Invalid block data;indefinite-length block not accepted", sink);
                break;
            }
            case State::BlockLength: {
                const char c = bytes[i++];
                if (c < '0' || c > '9') {
                    drop_line(ErrorCode::InvalidBlockData, "Invalid block data;bad block header",
                              sink);
                    if (c == '\n') state_ = State::Text;
                    break;
                }
                length_ = length_ * 10 + static_cast<std::uint64_t>(c - '0');
                if (--digits_ == 0) start_block_data();
                break;
            }
            case State::BlockData: {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
                std::memcpy(reinterpret_cast<char*>(block_.words.get()) + block_.bytes,
                            bytes.data() + i, n);
                block_.bytes += n;
                remaining_ -= n;
                i += n;
                if (remaining_ == 0) end_block();
                break;
            }
            case State::BlockDrop: {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
                remaining_ -= n;
                i += n;
                if (remaining_ == 0) end_block();
                break;
            }
        }
    }
}

}  // namespace qvx::cmd
