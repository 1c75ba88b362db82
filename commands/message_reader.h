// The reader of the instrument server's byte stream: program messages of one line each, ended by
// LF (a CR before the LF is dropped), and the IEEE 488.2 definite-length blocks they may carry
// wherever program data may stand: "#<d><length><bytes>", d (1 to 9) digits of length, then exactly
// that many bytes, which may hold any value, LF and '#' among them.
//
// A block starts at a '#' followed by a digit outside quotes, where a token begins (at the start
// of the line, after a blank, a comma or a semicolon) or right after a header, whatever the
// header. The reader takes the block out of the text and notes where it stood, so that the parser
// finds it in its place; a '#' followed by anything else ("#HFF", a file name) stays text. Every
// byte is looked at once.
//
// The reader is fed the bytes as they arrive, in pieces of any size, and hands on each complete
// message, or the error that took its place:
// - a line longer than the line limit (outside blocks): -223, the rest of the line is dropped;
// - a block longer than the block limit: -223, its bytes are read and dropped by their declared
//   length and the stream stays in step;
// - "#0" (an indefinite block, which ends at a line end: meaningless for binary data) or a
//   malformed block header: -161, the rest of the line is dropped.
// Bytes of a message that never ended (the peer went away) produce nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "commands/command_error.h"

namespace qvx::cmd {

// Large block buffers go back to a small process-wide pool when released and are taken again by
// the next large block: fresh pages cost more than the copy from the network (about 3 ms per MiB
// on a busy machine), and a client sending waveform after waveform would pay that every time. The
// pool keeps at most two buffers; each is as large as the block it was taken for.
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
    // A message: its text with the blocks taken out (without the line end), and its blocks. The
    // first block is `block`, any further ones follow in more_blocks; block_at holds the offset
    // in text at which each block stood.
    std::string text;
    bool has_block = false;
    Block block;
    std::vector<Block> more_blocks;
    std::vector<std::size_t> block_at;
    // Or an error in place of a message.
    ErrorCode error = ErrorCode::None;
    std::string error_text;
    bool close = false;  // the stream cannot be followed any more

    std::size_t block_count() const { return block_at.size(); }
    // Block i of the message (0: the first).
    Block& block_number(std::size_t i) { return i == 0 ? block : more_blocks[i - 1]; }
    // The bytes of every block of the message.
    std::size_t block_bytes() const;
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

    // In the middle of a block: the memory its next bytes go to (empty otherwise), so that a
    // socket can be read straight into the block; block_received(n) then takes the first n bytes
    // of that memory as read (n at most its size). The same bytes through feed() do the same.
    std::span<char> block_space();
    void block_received(std::size_t n);

    // The reader follows every stream to its end; nothing it reads closes a connection.
    bool closed() const { return false; }
    // Bytes of blocks received so far whose message has not been handed on yet.
    std::size_t block_bytes_held() const {
        return event_.block_bytes() + (state_ == State::BlockData ? block_.bytes : 0);
    }

  private:
    enum class State { Text, DropLine, BlockDigits, BlockLength, BlockData, BlockDrop };

    void text_byte(char c, const Sink& sink);
    void drop_line(ErrorCode code, std::string text, const Sink& sink);
    void start_block_data();
    void end_block();
    void end_message(const Sink& sink);
    void reset_message();

    MessageLimits limits_;
    State state_ = State::Text;
    std::string line_;
    bool in_quote_ = false;
    char quote_ = '"';
    bool header_ = true;           // in the header of a unit (or before it)
    bool header_started_ = false;  // a byte of that header has come
    bool token_start_ = true;      // the next character begins a token
    ReadEvent event_;              // the message being read: its blocks
    Block block_;                  // the block being read
    std::size_t digits_ = 0;       // length digits still to read
    std::uint64_t length_ = 0;     // the block's length
    std::uint64_t remaining_ = 0;  // block bytes still to read
    bool oversize_ = false;        // a block of this message was over the limit
};

}  // namespace qvx::cmd
