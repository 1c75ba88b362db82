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
        // Full: the smallest buffer goes.
        const auto smallest =
            std::min_element(p.buffers.begin(), p.buffers.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        if (smallest->second < capacity) {
            delete_pooled(smallest->first);
            *smallest = {words, capacity};
            return;
        }
        delete_pooled(words);
        return;
    }
    delete[] words;
}

BlockWords take_block_words(std::size_t bytes, [[maybe_unused]] std::size_t largest) {
    const std::size_t words = (bytes + 1) / 2;
    if (bytes < kPooledFrom) {
        return BlockWords(new std::uint16_t[words == 0 ? 1 : words], BlockRelease{0});
    }
    // Only what this block needs: a pooled buffer of another block's size is taken when it fits.
    const std::size_t capacity = words;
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

MessageReader::MessageReader(MessageLimits limits) : limits_(limits) {}

void MessageReader::fail(ErrorCode code, std::string text, const Sink& sink, bool close) {
    ReadEvent event;
    event.error = code;
    event.error_text = std::move(text);
    event.close = close;
    line_.clear();
    block_ = {};
    has_block_ = false;
    in_quote_ = false;
    token_start_ = true;
    sink(std::move(event));
    state_ = close ? State::Closed : State::Text;
}

bool MessageReader::takes_block() const {
    std::size_t i = 0;
    while (i < line_.size() && is_separator(line_[i])) ++i;
    std::size_t end = i;
    while (end < line_.size() && !is_separator(line_[end])) ++end;
    const std::string_view keyword = std::string_view(line_).substr(i, end - i);
    // The block is an argument: the keyword must be complete, ended by a separator.
    if (end == line_.size()) return false;
    return header_matches("WAVE", keyword) || header_matches("SEGment:ADD", keyword);
}

void MessageReader::start_block_data() {
    remaining_ = length_;
    oversize_ = length_ > limits_.block_bytes;
    if (!oversize_) {
        block_.words = take_block_words(static_cast<std::size_t>(length_), limits_.block_bytes);
        if (length_ % 2 != 0) block_.words[length_ / 2] = 0;
        block_.bytes = 0;
    }
    has_block_ = true;
    state_ =
        remaining_ == 0 ? State::AfterBlock : (oversize_ ? State::BlockDrop : State::BlockData);
    tail_ = 0;
    tail_bad_ = false;
}

void MessageReader::end_message(const Sink& sink) {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    ReadEvent event;
    if (has_block_ && oversize_) {
        event.error = ErrorCode::TooMuchData;
        event.error_text = "Too much data; block of " + std::to_string(length_) +
                           " bytes, at most " + std::to_string(limits_.block_bytes);
    } else if (tail_bad_) {
        event.error = ErrorCode::Syntax;
        event.error_text = "Invalid block data; characters after the block";
    } else {
        event.text = std::move(line_);
        event.has_block = has_block_;
        if (has_block_) {
            if constexpr (std::endian::native == std::endian::big) {
                for (std::size_t i = 0; i < (block_.bytes + 1) / 2; ++i)
                    block_.words[i] =
                        static_cast<std::uint16_t>((block_.words[i] >> 8) | (block_.words[i] << 8));
            }
            event.block = std::move(block_);
        }
    }
    line_.clear();
    block_ = {};
    has_block_ = false;
    oversize_ = false;
    tail_bad_ = false;
    tail_ = 0;
    in_quote_ = false;
    token_start_ = true;
    state_ = State::Text;
    sink(std::move(event));
}

void MessageReader::text_byte(char c, const Sink& sink) {
    if (c == '\n') {
        end_message(sink);
        return;
    }
    // A CR just before the line end is not part of the line: it does not count.
    if (line_.size() >= limits_.line_bytes && !(c == '\r' && line_.size() == limits_.line_bytes)) {
        line_.clear();
        ReadEvent event;
        event.error = ErrorCode::Syntax;
        event.error_text =
            "Program data too long; line over " + std::to_string(limits_.line_bytes) + " bytes";
        in_quote_ = false;
        token_start_ = true;
        state_ = State::DropLine;
        sink(std::move(event));
        return;
    }
    if (c == '#' && token_start_ && !in_quote_ && takes_block()) {
        state_ = State::BlockDigits;
        return;
    }
    line_.push_back(c);
    if (in_quote_) {
        if (c == '"') {
            in_quote_ = false;
            token_start_ = true;  // a token may follow a closing quote at once
        }
    } else if (is_separator(c)) {
        token_start_ = true;
    } else {
        in_quote_ = token_start_ && c == '"';
        token_start_ = false;
    }
}

void MessageReader::after_block_byte(char c, const Sink& sink) {
    if (c == '\n') {
        end_message(sink);
        return;
    }
    // Only the line end may follow a block; a CR before it is dropped, blanks are tolerated.
    if (++tail_ > limits_.line_bytes) {
        oversize_ = false;
        tail_bad_ = false;
        tail_ = 0;
        fail(ErrorCode::Syntax, "Invalid block data; characters after the block", sink, false);
        state_ = State::DropLine;
        return;
    }
    if (c != '\r' && c != ' ' && c != '\t') tail_bad_ = true;
}

void MessageReader::feed(std::span<const char> bytes, const Sink& sink) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        switch (state_) {
            case State::Closed:
                return;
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
                if (c < '1' || c > '9') {
                    fail(ErrorCode::Syntax,
                         c == '0' ? "Invalid block data; indefinite-length block not accepted"
                                  : "Invalid block data; bad block header",
                         sink, true);
                    return;
                }
                digits_ = static_cast<std::size_t>(c - '0');
                length_ = 0;
                state_ = State::BlockLength;
                break;
            }
            case State::BlockLength: {
                const char c = bytes[i++];
                if (c < '0' || c > '9') {
                    fail(ErrorCode::Syntax, "Invalid block data; bad block header", sink, true);
                    return;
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
                if (remaining_ == 0) state_ = State::AfterBlock;
                break;
            }
            case State::BlockDrop: {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
                remaining_ -= n;
                i += n;
                if (remaining_ == 0) state_ = State::AfterBlock;
                break;
            }
            case State::AfterBlock:
                after_block_byte(bytes[i++], sink);
                break;
        }
    }
}

}  // namespace qvx::cmd
