/* What the functions answer when a call cannot be carried out: nothing is sent to a card. */
#include <stdio.h>

#include <quorvex_api.h>

int main(void) {
    static uint16_t samples[64];
    Quorvex_GetNumCards(); /* two cards on the bus */

    printf("Quorvex_Open(11): %d\n", Quorvex_Open(11));         /* outside 1 to 10 */
    printf("Quorvex_Open(3): %d\n", Quorvex_Open(3));           /* only two cards */
    printf("Quorvex_Stop(1), not open: %d\n", Quorvex_Stop(1)); /* card not open */

    Quorvex_Open(1);
    printf("Quorvex_Write_Reg(1, 12, 0): %d\n", Quorvex_Write_Reg(1, 12, 0));
    printf("channel 3 of a two-channel card: %d\n",
           Quorvex_CreateSingleSegment(1, 3, 64, 0, 2047, 2047, samples, 0));
    printf("8 samples, less than a block: %d\n",
           Quorvex_CreateSingleSegment(1, 1, 8, 0, 2047, 2047, samples, 0));
    Quorvex_Close(1);
    return 0;
}
