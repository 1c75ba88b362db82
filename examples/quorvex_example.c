/*
 * quorvex_example: plays a sine wave on every card found.
 *
 * For each card: open, initialise, set a 2.0 GHz sample clock, download one period of a sine of
 * 1024 samples (channel 1 of a two-channel card, the only channel of a one-channel card), start
 * the output, read the run status and close. The card keeps playing after it is closed.
 *
 *   QUORVEX_SIM=Quorvex_E_SN00218_M2 ./quorvex_example     (simulated card)
 *   ./quorvex_example                                      (real cards through libftd2xx.so)
 *
 * Exit status: 0 when every card runs, 1 when no card was found, 2 when a step failed.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <quorvex_api.h>

#define SAMPLES 1024 /* whole sample blocks on both models */
#define MID_SCALE 2047
#define AMPLITUDE 2000
#define STATUS_RUNNING 0x77

static const double kPi = 3.14159265358979323846;

static int failed(int32_t card, const char* step, long value) {
    fprintf(stderr, "card %d: %s failed (%ld)\n", (int)card, step, value);
    return 0;
}

/* Returns 1 when the card runs the sine. */
static int play_sine(int32_t card) {
    static uint16_t sine[SAMPLES];
    int32_t status;
    double clock;
    int32_t run_status;
    int ok = 1;

    for (int i = 0; i < SAMPLES; ++i) {
        sine[i] = (uint16_t)lround(MID_SCALE + AMPLITUDE * sin(2.0 * kPi * i / SAMPLES));
    }

    status = Quorvex_Open(card);
    if (status != 0) return failed(card, "Quorvex_Open", status);

    status = Quorvex_Initialize(card);
    if (status != 0) ok = failed(card, "Quorvex_Initialize", status);

    clock = ok ? Quorvex_SetClkRate(card, 2.0e9) : 0.0;
    if (ok && clock <= 0.0) ok = failed(card, "Quorvex_SetClkRate", 0);

    /* Loop count 0: the segment repeats until the output is stopped. Pads at mid-scale. */
    status = ok ? Quorvex_CreateSingleSegment((uint32_t)card, 1, SAMPLES, 0, MID_SCALE, MID_SCALE,
                                              sine, 0)
                : 0;
    if (ok && status != 0) ok = failed(card, "Quorvex_CreateSingleSegment", status);

    status = ok ? Quorvex_Run(card, 0) : 0;
    if (ok && status != 0) ok = failed(card, "Quorvex_Run", status);

    run_status = ok ? Qvx_RUN_STATUS(card) : 0;
    if (ok) {
        printf("card %d: clock %.0f Hz, run status %02Xh ( 33h = Idle; 77h = Running )\n",
               (int)card, clock, (unsigned)run_status);
        if (run_status != STATUS_RUNNING) ok = failed(card, "Qvx_RUN_STATUS", run_status);
    }

    status = Quorvex_Close(card);
    if (status != 0) ok = failed(card, "Quorvex_Close", status);
    return ok;
}

int main(void) {
    int32_t count = Quorvex_GetNumCards();
    int all_ok = 1;
    printf("%d card(s) found\n", (int)count);
    if (count <= 0) return 1;
    for (int32_t card = 1; card <= count; ++card) {
        if (!play_sine(card)) all_ok = 0;
    }
    return all_ok ? 0 : 2;
}
