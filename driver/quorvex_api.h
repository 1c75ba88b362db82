/**
 * @file quorvex_api.h
 * quorvex_api.h - C interface of libquorvex_64, the driver of the Quorvex (two-channel,
 * 2.5 GS/s) and Thraxel (one-channel, 4.0 GS/s) arbitrary waveform generator cards.
 *
 * Cards are numbered 1 to 10 in the order in which the FTDI layer lists them. Functions that
 * return a status give 0 for success, an FTDI D2XX status passed through unchanged, or one of the
 * QVX_* codes below. Every function may be called from any thread: calls on one card are
 * serialised, calls on different cards run side by side (they share only the device listing).
 *
 * The caller owns every buffer it passes; the driver keeps no pointer after a call returns and
 * allocates nothing for the caller. No exception and no signal leaves the driver: every failure is
 * a status or, for the few functions without one, a documented failure value.
 */
#ifndef QUORVEX_API_H
#define QUORVEX_API_H

#include <stdint.h>

#if defined(__GNUC__)
#define QVX_API __attribute__((visibility("default")))
#else
#define QVX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The most cards the driver serves at once; card numbers run from 1 to QVX_MAX_CARDS. */
#define QVX_MAX_CARDS 10

/* FTDI D2XX statuses, passed through unchanged by the functions that reach the USB bridge. */
enum {
    QVX_FT_OK = 0,
    QVX_FT_INVALID_HANDLE = 1,
    QVX_FT_DEVICE_NOT_FOUND = 2,
    QVX_FT_DEVICE_NOT_OPENED = 3, /* also: the bridge is held (by this or another program) */
    QVX_FT_IO_ERROR = 4,
    QVX_FT_INSUFFICIENT_RESOURCES = 5,
    QVX_FT_INVALID_PARAMETER = 6,
    QVX_FT_INVALID_BAUD_RATE = 7,
    QVX_FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    QVX_FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    QVX_FT_FAILED_TO_WRITE_DEVICE = 10,
    QVX_FT_EEPROM_READ_FAILED = 11,
    QVX_FT_EEPROM_WRITE_FAILED = 12,
    QVX_FT_EEPROM_ERASE_FAILED = 13,
    QVX_FT_EEPROM_NOT_PRESENT = 14,
    QVX_FT_EEPROM_NOT_PROGRAMMED = 15,
    QVX_FT_INVALID_ARGS = 16,
    QVX_FT_NOT_SUPPORTED = 17,
    QVX_FT_OTHER_ERROR = 18
};

/* Driver status codes (FTDI statuses 0..18 above are passed through unchanged). A write the card's
   USB bridge takes only in part (its write timeout expired) gives FTDI status 4, FT_IO_ERROR;
   further writes to that card then give 4 at once until Quorvex_Reset_FPGA or Quorvex_Initialize.
 */
enum {
    QVX_OK = 0,
    QVX_NO_CARD_FOUND = 100,     /* the enumeration found no device matching the card name */
    QVX_CARD_NUM_TOO_HIGH = 101, /* card number greater than the number of cards found */
    QVX_BAD_CARD_NUMBER = 102,   /* card number below 1 or above 10 */
    QVX_BAD_ARGUMENT = 103,      /* an argument outside its documented range; nothing was sent */
    QVX_CARD_NOT_OPEN = 200,     /* no handle is stored for the card number */
    QVX_REG_OUT_OF_RANGE = 202   /* register number 10 or above */
};

/* No exception leaves the driver. A call ended by one inside the driver returns one of these; a
   function without a status returns its failure value instead: 0 from Quorvex_GetNumCards,
   Qvx_Set_TRIG_REP_RATE and Qvx_RUN_STATUS, 0.0 from Quorvex_SetClkRate, QVX_SERNUM_ERROR from
   Qvx_SerNum (SetCardName keeps the name it had). The call stopped where it was; the register
   writes it had collected for one transfer were dropped, not sent. The first such failure in the
   process is written to standard error. */
enum {
    QVX_OUT_OF_MEMORY = 104, /* the driver could not get working memory. A download gets all of
                                it before it sends anything, so the card was sent nothing */
    QVX_INTERNAL_ERROR = 105 /* any other failure inside the driver */
};

/* Qvx_SerNum: the card details could not be read, or the description holds no serial number. */
#define QVX_SERNUM_ERROR 999999

/* Download limits: segments of one sequence, and the largest loop count of a download or a
   segment (0 plays a single-segment download without end). */
#define QVX_MAX_SEGMENTS 1000
#define QVX_MAX_LOOPS 65535

#pragma pack(push, 1)
/* Card-details record: 100 bytes, no padding, little-endian. */
typedef struct FT_Device_Info_Node {
    uint32_t Flags;      /* bit 0: open, bit 1: USB high speed */
    uint32_t DeviceType; /* 8 = FT232H */
    uint32_t ID;         /* vendor id << 16 | product id */
    uint32_t LocID;
    char SerialNumber[16];
    char Description[64];
    uint32_t DeviceHandle; /* low 32 bits of the handle the FTDI layer reports (display only) */
} FT_Device_Info_Node;

/* Segment descriptor for Quorvex_CreateSegments: 32 bytes, no padding. */
typedef struct TSegment {
    uint64_t Samples;    /* address of the segment's first 16-bit sample */
    uint64_t NumSamples; /* multiple of 16 (two-channel) or 32 (one-channel) */
    uint64_t Loops;      /* repeat count 0..65535, sent to the card unchanged */
    uint64_t TrigWait;   /* 1: the segment waits for a trigger before it plays */
} TSegment;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(FT_Device_Info_Node) == 100, "FT_Device_Info_Node must be 100 bytes");
static_assert(sizeof(TSegment) == 32, "TSegment must be 32 bytes");
#else
_Static_assert(sizeof(FT_Device_Info_Node) == 100, "FT_Device_Info_Node must be 100 bytes");
_Static_assert(sizeof(TSegment) == 32, "TSegment must be 32 bytes");
#endif

/* Card table and identification (driver/card_api.cpp). */

/** Sets the name the driver looks for: a USB device is a card when its description, cut at its
 *  first "_", equals the name (ASCII letter case ignored). Takes effect at the next listing.
 *  Quorvex_GetNumCards and Quorvex_Initialize set it back to "Quorvex", which finds both models.
 *  @param name NUL-terminated text; only its first 64 characters count; NULL empties the name.
 *  @par Thread rules
 *  any thread; it waits for a device listing running on another thread. */
QVX_API void SetCardName(const char* name);

/** Lists the USB devices and counts the cards of both models (at most 10). Sets the card name
 *  to "Quorvex" first.
 *  @return the number of cards, 0 when the device list cannot be read or holds no card.
 *  @par Thread rules
 *  any thread; listings on several threads run one after the other. */
QVX_API int32_t Quorvex_GetNumCards(void);

/** Copies the USB details of a card (open or not) into the caller's record.
 *  @param card card number, 1 to 10.
 *  @param details the caller's record, left untouched on failure.
 *  @return 0; 100 no card found; 102 card number outside 1 to 10; 103 details is NULL; an FTDI
 *          status of the details request (for a card number above the number of cards).
 *  @par Thread rules
 *  any thread. */
QVX_API int32_t Quorvex_GetCardDetails(int32_t card, FT_Device_Info_Node* details);

/** The serial number that a card's description carries ("Quorvex_E_SN00218_M2" gives 218).
 *  @param card card number, 1 to 10; the card need not be open.
 *  @return the number; 0 for an empty description; QVX_SERNUM_ERROR (999999) when the details
 *          cannot be read or the description holds no number.
 *  @par Thread rules
 *  any thread. */
QVX_API int32_t Qvx_SerNum(int32_t card);

/** Opens a card's USB bridge and sets its timeouts (read 1 s, write 20 s). The card starts from
 *  the state at load (register shadows, reference choice, calibration flag, out-of-step flag);
 *  its model comes from its own description ("Thrx" in it: the one-channel card).
 *  @param card card number, 1 to 10.
 *  @return 0; 100 no card found; 101 card number above the number of cards; 102 outside 1 to 10;
 *          an FTDI status of the open or of setting the timeouts (3: the bridge is held by this or
 *          another program, or by the kernel's serial driver). A failed open changes nothing and
 *          leaves the card closed.
 *  @par Thread rules
 *  any thread; serialised with every other call on the same card. */
QVX_API int32_t Quorvex_Open(int32_t card);

/** Closes a card's USB bridge. The card's output is not stopped.
 *  @param card card number, 1 to 10.
 *  @return 0; 100; 101; 102; the FTDI status of the close.
 *  @par Thread rules
 *  any thread; serialised with every other call on the same card. */
QVX_API int32_t Quorvex_Close(int32_t card);

/* Transport and registers (driver/registers.cpp). Unless a function says otherwise, its status
 * is 0, 102 for a card number outside 1 to 10, 200 for a card that is not open, or the FTDI status
 * of its USB transfer (4 also for a write the bridge took only in part). Every function may be
 * called from any thread; calls on one card are serialised. */

/** Pulses the card's FPGA reset line through the bridge's bit mode. Clears the out-of-step state
 *  that a partial write leaves (see QVX_FT_IO_ERROR above).
 *  @param card card number, 1 to 10.
 *  @return the status of the bit-mode changes. */
QVX_API int32_t Quorvex_Reset_FPGA(int32_t card);

/** Writes one card register and keeps its shadow copy. For hardware work: the other functions
 *  keep the registers consistent, this one does not.
 *  @param card card number, 1 to 10.
 *  @param reg register number, 0 to 9 (10 and above: 202, nothing sent).
 *  @param value the 32-bit value.
 *  @return 0; 102; 200; 202; the FTDI status of the write. The shadow changes only when the card
 *          took the write. */
QVX_API int32_t Quorvex_Write_Reg(int32_t card, uint8_t reg, uint32_t value);

/** Reads one byte that the card sends (the answer to a status request set in the control
 *  register beforehand).
 *  @param card card number, 1 to 10.
 *  @param value receives the byte (0 to 255); 0 when none arrived within the read timeout.
 *         NULL: the byte is read and dropped.
 *  @return 0; 102; 200 (value untouched); the FTDI status of the read. */
QVX_API int32_t Quorvex_Read_Reg(int32_t card, uint32_t* value);

/** Reads the fill levels of the bridge's queues.
 *  @param card card number, 1 to 10.
 *  @param rx_bytes receives the bytes waiting to be read (NULL: not wanted).
 *  @param tx_bytes receives the bytes waiting to be sent (NULL: not wanted).
 *  @param event_status receives the bridge's event flags (NULL: not wanted).
 *  @return 0; 102; 200 (the outputs untouched); the FTDI status of the request. */
QVX_API int32_t Quorvex_GetStatus(int32_t card, uint32_t* rx_bytes, uint32_t* tx_bytes,
                                  uint32_t* event_status);

/** Sends the power-down pin pattern: every pin of the bridge's CBUS low, then the bridge back in
 *  synchronous FIFO mode.
 *  @param card card number, 1 to 10.
 *  @return 0; 102; 200; the FTDI status of the pattern's transfer. */
QVX_API int32_t Quorvex_PWR_DWN(int32_t card);

/** Sets or clears the debug marker bit (DEBUG_MKR2) of the control register, a read-modify-write
 *  of its shadow.
 *  @param card card number, 1 to 10.
 *  @param on 1 sets the bit, any other value clears it.
 *  @return 0; 102; 200; the FTDI status of the write. */
QVX_API int32_t Quorvex_Debug(int32_t card, int32_t on);

/* Initialisation (driver/initialize.cpp) and sample clock (driver/clock_synth.cpp). Any thread;
 * calls on one card are serialised. */

/** Resets the card's FPGA and brings the card to its defaults: every register to its start value
 *  (marker 2 at position 0), the clock synthesiser to 2.0 GS/s on the chosen reference. The writes
 * after the reset go out as one USB transfer. Sets the card name to "Quorvex".
 *  @param card card number, 1 to 10.
 *  @return 0; 102; 200; the status of the reset when it failed (nothing else is written then);
 *          else the FTDI status of the failed transfer (the shadows are then as before the call).
 */
QVX_API int32_t Quorvex_Initialize(int32_t card);

/** Sets the sample clock: the synthesiser words and the calibration window adjustment for the
 *  rate go out as one transfer.
 *  @param card card number, 1 to 10.
 *  @param rate the sample rate in Hz, 25 MHz to 6 GHz (the cards are specified up to 2.5 GS/s,
 *         the Thraxel card to 4.0 GS/s).
 *  @return the rate the synthesiser reaches (the nearest it can make), or 0.0 when the rate is
 *          outside 25 MHz to 6 GHz (nothing sent), the card is not open (nothing sent) or the card
 *          did not take the words. */
QVX_API double Quorvex_SetClkRate(int32_t card, double rate);

/** Chooses the clock reference, internal (50 MHz) or an external 10 MHz, and re-initialises the
 *  card for it as Quorvex_Initialize does: the sample clock returns to 2.0 GS/s and the waveforms
 *  must be downloaded again.
 *  @param card card number, 1 to 10.
 *  @param on non-zero: the external 10 MHz reference; 0: the internal one.
 *  @return 0; 102; 200; the first non-zero status of the reset and its writes. */
QVX_API int32_t Quorvex_Ext10MHz(int32_t card, int32_t on);

/* Waveform download (driver/downloads.cpp: the two downloads; driver/segments.cpp: the code list,
 * the lane stream and the marker). The channel is 1 or 2 on the two-channel card (any other number
 * is refused with 103); the one-channel card has one channel and ignores the number. A download, or
 * a segment of a sequence, shorter than one sample block (16 samples on the two-channel card, 32 on
 * the one-channel card) is refused with 103. A refused download sends nothing. The samples are
 * read during the call only; any thread may call, calls on one card are serialised. */

/** Downloads one waveform: the start pad, the samples repeated loops times, the end pad.
 *  @param card card number, 1 to 10.
 *  @param channel 1 or 2 on the two-channel card; ignored on the one-channel card.
 *  @param num_samples a whole number of sample blocks (16 or 32 samples), at most what the card's
 *         memory holds besides the pads (8,388,527 samples on the two-channel card).
 *  @param loops 0 to 65535; 0 plays without end.
 *  @param start_pad the code the card plays before the waveform (low 12 bits).
 *  @param end_pad the code the card plays after it.
 *  @param samples num_samples 16-bit words; the low 12 bits are the code, 0 to 4095.
 *  @param triggered 1: the waveform waits for a trigger; any other value: it plays on run.
 *  @return 0; 102; 103 (an argument outside its range, nothing sent); 104 out of memory (nothing
 *          sent); 200; the FTDI status of the failed transfer. */
QVX_API int32_t Quorvex_CreateSingleSegment(uint32_t card, int32_t channel, uint32_t num_samples,
                                            uint32_t loops, int32_t start_pad, int32_t end_pad,
                                            const uint16_t* samples, int32_t triggered);

/** Downloads a sequence of segments, each with its own loop count; a segment whose TrigWait is 1
 *  waits for a trigger before it plays.
 *  @param card card number, 1 to 10.
 *  @param channel 1 or 2 on the two-channel card; ignored on the one-channel card.
 *  @param num_segments 0 to QVX_MAX_SEGMENTS (1000).
 *  @param start_pad the code played before the sequence; end_pad the code played after it.
 *  @param end_pad see start_pad.
 *  @param segments num_segments descriptors; each NumSamples a whole number of sample blocks, each
 *         Loops 0 to 65535, each Samples a valid address; all segments together at most what the
 *         card's memory holds besides the pads.
 *  @param loop_sequence non-zero: after the last segment the sequence starts again.
 *  @return 0; 102; 103 (nothing sent); 104 (nothing sent); 200; the FTDI status of the failed
 *          transfer. */
QVX_API int32_t Quorvex_CreateSegments(uint32_t card, int32_t channel, uint32_t num_segments,
                                       int32_t start_pad, int32_t end_pad, const TSegment* segments,
                                       uint8_t loop_sequence);

/** Streams segment codes to the sequencer's code memory as one block. For hardware work: the two
 *  downloads above build and send the codes themselves.
 *  @param card card number, 1 to 10.
 *  @param codes the 64-bit codes, codes[0] to codes[last].
 *  @param last the index of the last code, at most 2046.
 *  @return 0; 102; 103 (codes NULL or last too large); 200; the FTDI status of the block. */
QVX_API int32_t Quorvex_WriteSegCode(int32_t card, const uint64_t* codes, uint32_t last);

/** Streams 16-bit words to one lane of the waveform memory as one block. For hardware work.
 *  @param card card number, 1 to 10.
 *  @param words count words (NULL allowed when count is 0).
 *  @param count at most 8,388,608.
 *  @param bank the memory bank, written to the lane selection of the control register.
 *  @param lane 0 to 2.
 *  @return 0; 102; 103 (a range above); 200; the FTDI status of the block. */
QVX_API int32_t Quorvex_Write_QDR(int32_t card, const uint16_t* words, uint32_t count, int32_t bank,
                                  int32_t lane);

/** Places marker 2 at a sample position of the waveform.
 *  @param card card number, 1 to 10.
 *  @param position the position (the card's marker register takes position + 3).
 *  @return 0; 102; 200; the FTDI status of the write. */
QVX_API int32_t Quorvex_Place_MRK2(int32_t card, int32_t position);

/* Run control and triggering (driver/run_control.cpp). Each action goes to the card as one USB
 * transfer. Any thread; calls on one card are serialised. */

/** Starts the output: the sequencer is strobed to its first segment and the run bit set.
 *  @param card card number, 1 to 10.
 *  @param auto_trigger non-zero: a software trigger follows at once (the output starts); 0: the
 *         card waits for a trigger (external, software or the repetition timer).
 *  @return 0; 102; 200; the FTDI status of the transfer. */
QVX_API int32_t Quorvex_Run(int32_t card, uint8_t auto_trigger);

/** Stops the output (clears the run bit).
 *  @param card card number, 1 to 10.
 *  @return 0; 102; 200; the FTDI status of the write. */
QVX_API int32_t Quorvex_Stop(int32_t card);

/** Triggers the card by software, whatever trigger source is selected.
 *  @param card card number, 1 to 10.
 *  @return 0; 102; 200; the FTDI status of the transfer. */
QVX_API int32_t Quorvex_SoftTrigger(int32_t card);

/** Chooses the trigger source.
 *  @param card card number, 1 to 10.
 *  @param external non-zero: the external trigger input; 0: the internal (software) trigger.
 *  @return 0; 102; 200; the FTDI status of the write. */
QVX_API int32_t Quorvex_SelExtTrig(int32_t card, uint8_t external);

/** Sets the period of the trigger repetition timer (a 60 MHz tick count) and leaves the
 *  repetition disabled; Qvx_EN_TRIG_REP enables it.
 *  @param card card number, 1 to 10.
 *  @param rate triggers per second, 20,000 to 200,000.
 *  @return the rate reached in whole triggers per second; 0 for a rate outside the range
 *          (nothing sent). A card that is not open is sent nothing but the rate is still
 *          returned. */
QVX_API int32_t Qvx_Set_TRIG_REP_RATE(int32_t card, float rate);

/** Enables the trigger repetition timer (selecting the internal trigger source) or disables it.
 *  The window enables it for a running card in the external trigger mode with a loop count of 1.
 *  @param card card number, 1 to 10.
 *  @param enable non-zero: enable; 0: disable.
 *  @return 0; 102; 200; the FTDI status of the transfer. */
QVX_API int32_t Qvx_EN_TRIG_REP(int32_t card, uint32_t enable);

/** Reads the card's run-status byte.
 *  @param card card number, 1 to 10.
 *  @return 0x77 running, 0x33 idle; 0 when the card is not open or sent no byte. */
QVX_API int32_t Qvx_RUN_STATUS(int32_t card);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEX_API_H */
