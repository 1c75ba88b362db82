// The reader of the instrument server's byte stream: messages of one line each, ended by LF (a CR
// before the LF is dropped), and the IEEE 488.2 definite-length blocks that the waveform messages
// carry as their last argument: "#<d><length><bytes>", d (1 to 9) digits of length, then exactly
// that many bytes, which may hold any value, LF and '#' among them.
//
// The reader is fed the bytes as they arrive, in pieces of any size, and hands on each complete
// message, or the error that took its place:
// - a line longer than the line limit (outside a block): -100, the rest of the line is dropped;
// - a block longer than the block limit: -223, its bytes are read and dropped and the stream stays
//   in step;
// - a malformed block header ("#0", the indefinite form, included) or bytes after a block other
//   than the line end: -100; after a bad header the stream cannot be followed any more, and the
//   reader takes nothing more (closed()).
// Bytes of a message that never ended (the peer went away) produce nothing.
//
// A block starts at a '#' that begins a token (outside double quotes) of a message whose keyword
// takes one (WAVE, SEGment:ADD); in every other message '#' is an ordinary character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "commands/command_error.h"

namespace qvx::cmd {

// Large block buffers go back to a small process-wide pool when released and are taken again by
// the next large block: fresh pages cost more than the copy from the network (about 3 ms per MiB
// on a busy machine), and a client sending waveform after waveform would pay that every time. The
// pool keeps at most two buffers, the largest released.
struct BlockRelease {
    std::size_t capacity = 0;  // words; 0: not from the pool
    void operator()(std::uint16_t* words) const noexcept;
};
using BlockWords = std::unique_ptr<std::uint16_t[], BlockRelease>;
// Words for a block of `bytes` bytes, at most `largest` (the reader's block limit).
BlockWords take_block_words(std::size_t bytes, std::size_t largest);

// The bytes of a block, kept as 16-bit words (a last odd byte in the low half of the last word).
struct Block {
    BlockWords words;
    std::size_t bytes = 0;
};

struct ReadEvent {
    // A message: its text before the block (without the line end), and its block if it had one.
    std::string text;
    bool has_block = false;
    Block block;
    // Or an error in place of a message.
    ErrorCode error = ErrorCode::None;
    std::string error_text;
    bool close = false;  // the stream cannot be followed any more
};

struct MessageLimits {
    std::size_t line_bytes = 65'536;
    std::size_t block_bytes = 2 * std::size_t{16'777'216};
};

class MessageReader {
  public:
    using Sink = std::function<void(ReadEvent&&)>;

    explicit MessageReader(MessageLimits limits = {});

    // Reads a piece of the stream; calls sink for each message or error completed by it.
    void feed(std::span<const char> bytes, const Sink& sink);

    bool closed() const { return state_ == State::Closed; }
    // Bytes of a block received so far whose message has not been handed on yet.
    std::size_t block_bytes_held() const { return has_block_ && !oversize_ ? block_.bytes : 0; }

  private:
    enum class State {
        Text,
        DropLine,
        BlockDigits,
        BlockLength,
        BlockData,
        BlockDrop,
        AfterBlock,
        Closed
    };

    void text_byte(char c, const Sink& sink);
    void after_block_byte(char c, const Sink& sink);
    void fail(ErrorCode code, std::string text, const Sink& sink, bool close);
    bool takes_block() const;
    void start_block_data();
    void end_message(const Sink& sink);

    MessageLimits limits_;
    State state_ = State::Text;
    std::string line_;
    bool in_quote_ = false;
    bool token_start_ = true;  // the next character begins a token
    Block block_;
    bool has_block_ = false;
    std::size_t digits_ = 0;       // length digits still to read
    std::uint64_t length_ = 0;     // the block's length
    std::uint64_t remaining_ = 0;  // block bytes still to read
    bool oversize_ = false;
    std::size_t tail_ = 0;  // bytes after a block
    bool tail_bad_ = false;
};

}  // namespace qvx::cmd
