/* A sequence of two segments: a ramp played four times, then a square wave that waits for a
   trigger before it plays twice; the whole sequence repeats. */
#include <stdio.h>

#include <quorvex_api.h>

int main(void) {
    static uint16_t ramp[512];
    static uint16_t square[256];
    for (int i = 0; i < 512; ++i) ramp[i] = (uint16_t)(i * 8);
    for (int i = 0; i < 256; ++i) square[i] = i < 128 ? 0 : 4095;

    TSegment segments[2] = {
        {.Samples = (uint64_t)(uintptr_t)ramp, .NumSamples = 512, .Loops = 4, .TrigWait = 0},
        {.Samples = (uint64_t)(uintptr_t)square, .NumSamples = 256, .Loops = 2, .TrigWait = 1},
    };

    Quorvex_GetNumCards();
    if (Quorvex_Open(1) != 0 || Quorvex_Initialize(1) != 0) return 1;
    int32_t status = Quorvex_CreateSegments(1, 1, 2, 2047, 2047, segments, 1);
    printf("sequence download: status %d\n", status);

    Quorvex_Run(1, 0);      /* 0: armed, waiting for a trigger */
    Quorvex_SoftTrigger(1); /* the trigger, from software */
    Quorvex_Stop(1);
    Quorvex_Close(1);
    return status == 0 ? 0 : 1;
}
