/* First waveform: find the cards, open card 1, clock it, download one period of a sine and run. */
#include <math.h>
#include <stdio.h>

#include <quorvex_api.h>

int main(void) {
    int32_t cards = Quorvex_GetNumCards();
    printf("%d card(s) found\n", cards);
    if (cards < 1) return 1;

    int32_t status = Quorvex_Open(1);
    if (status == 0) status = Quorvex_Initialize(1);
    if (status != 0) {
        printf("card 1 did not start: status %d\n", status);
        return 1;
    }
    printf("card 1: serial number %d\n", Qvx_SerNum(1));

    double rate = Quorvex_SetClkRate(1, 2.0e9); /* the rate reached, 0.0 if not set */
    printf("sample clock: %.0f Hz\n", rate);

    /* 1024 samples (a whole number of 16-sample blocks), 12-bit codes around mid-scale 2047. */
    static uint16_t samples[1024];
    for (int i = 0; i < 1024; ++i)
        samples[i] = (uint16_t)lround(2047.0 + 2000.0 * sin(6.283185307179586 * i / 1024.0));

    status = Quorvex_CreateSingleSegment(1, 1, 1024, 0, 2047, 2047, samples, 0);
    printf("download: status %d\n", status);

    Quorvex_SelExtTrig(1, 0);
    Quorvex_Run(1, 1); /* 1: start at once with a software trigger */
    printf("run status: 0x%02x\n", Qvx_RUN_STATUS(1)); /* 0x77 running, 0x33 idle */

    Quorvex_Stop(1);
    printf("run status after stop: 0x%02x\n", Qvx_RUN_STATUS(1));
    return Quorvex_Close(1) == 0 ? 0 : 1;
}
