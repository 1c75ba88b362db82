/*
 * quorvex_api.h - C interface of libquorvex_64, the driver of the Quorvex (two-channel,
 * 2.5 GS/s) and Thraxel (one-channel, 4.0 GS/s) arbitrary waveform generator cards.
 *
 * Cards are numbered 1 to 10 in the order in which the FTDI layer lists them. Functions that
 * return a status give 0 for success, an FTDI D2XX status passed through unchanged, or one of the
 * QVX_* codes below. Every function may be called from any thread: calls on one card are
 * serialised, calls on different cards run side by side (they share only the device listing).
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
QVX_API void SetCardName(const char* name);
QVX_API int32_t Quorvex_GetNumCards(void);
QVX_API int32_t Quorvex_GetCardDetails(int32_t card, FT_Device_Info_Node* details);
QVX_API int32_t Qvx_SerNum(int32_t card);
QVX_API int32_t Quorvex_Open(int32_t card);
QVX_API int32_t Quorvex_Close(int32_t card);

/* Transport and registers (driver/registers.cpp). */
QVX_API int32_t Quorvex_Reset_FPGA(int32_t card);
QVX_API int32_t Quorvex_Write_Reg(int32_t card, uint8_t reg, uint32_t value);
QVX_API int32_t Quorvex_Read_Reg(int32_t card, uint32_t* value);
QVX_API int32_t Quorvex_GetStatus(int32_t card, uint32_t* rx_bytes, uint32_t* tx_bytes,
                                  uint32_t* event_status);
QVX_API int32_t Quorvex_PWR_DWN(int32_t card);
QVX_API int32_t Quorvex_Debug(int32_t card, int32_t on);

/* Initialisation (driver/initialize.cpp) and sample clock (driver/clock_synth.cpp). */
QVX_API int32_t Quorvex_Initialize(int32_t card);
QVX_API double Quorvex_SetClkRate(int32_t card, double rate);
QVX_API int32_t Quorvex_Ext10MHz(int32_t card, int32_t on);

/* Waveform download (driver/downloads.cpp: the two downloads; driver/segments.cpp: the code list,
 * the lane stream and the marker). The channel is 1 or 2 on the two-channel card (any other number
 * is refused with 103); the one-channel card has one channel and ignores the number. A download, or
 * a segment of a sequence, shorter than one sample block (16 samples on the two-channel card, 32 on
 * the one-channel card) is refused with 103. A refused download sends nothing. */
QVX_API int32_t Quorvex_CreateSingleSegment(uint32_t card, int32_t channel, uint32_t num_samples,
                                            uint32_t loops, int32_t start_pad, int32_t end_pad,
                                            const uint16_t* samples, int32_t triggered);
QVX_API int32_t Quorvex_CreateSegments(uint32_t card, int32_t channel, uint32_t num_segments,
                                       int32_t start_pad, int32_t end_pad, const TSegment* segments,
                                       uint8_t loop_sequence);
QVX_API int32_t Quorvex_WriteSegCode(int32_t card, const uint64_t* codes, uint32_t last);
QVX_API int32_t Quorvex_Write_QDR(int32_t card, const uint16_t* words, uint32_t count, int32_t bank,
                                  int32_t lane);
QVX_API int32_t Quorvex_Place_MRK2(int32_t card, int32_t position);

/* Run control and triggering (driver/run_control.cpp). */
QVX_API int32_t Quorvex_Run(int32_t card, uint8_t auto_trigger);
QVX_API int32_t Quorvex_Stop(int32_t card);
QVX_API int32_t Quorvex_SoftTrigger(int32_t card);
QVX_API int32_t Quorvex_SelExtTrig(int32_t card, uint8_t external);
QVX_API int32_t Qvx_Set_TRIG_REP_RATE(int32_t card, float rate);
QVX_API int32_t Qvx_EN_TRIG_REP(int32_t card, uint32_t enable);
QVX_API int32_t Qvx_RUN_STATUS(int32_t card);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEX_API_H */
