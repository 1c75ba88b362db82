/*
 * list_cards: lists the cards that the driver finds, with their USB details and serial numbers.
 *
 *   QUORVEX_SIM=Quorvex_E_SN00218_M2 ./list_cards      (simulated card)
 *   ./list_cards                                       (real cards through libftd2xx.so)
 */
#include <stdio.h>

#include <quorvex_api.h>

int main(void) {
    int32_t count = Quorvex_GetNumCards();
    printf("%d card(s) found\n", (int)count);
    for (int32_t card = 1; card <= count; ++card) {
        FT_Device_Info_Node details;
        int32_t status = Quorvex_GetCardDetails(card, &details);
        if (status != 0) {
            printf("card %d: details not readable, status %d\n", (int)card, (int)status);
            continue;
        }
        printf(
            "card %d: \"%.64s\"  USB serial %.16s  serial number %d  type %u  id %08X  %s speed\n",
            (int)card, details.Description, details.SerialNumber, (int)Qvx_SerNum(card),
            (unsigned)details.DeviceType, (unsigned)details.ID,
            (details.Flags & 2u) ? "high" : "full");
        status = Quorvex_Open(card);
        printf("card %d: open status %d\n", (int)card, (int)status);
        if (status == 0) printf("card %d: close status %d\n", (int)card, (int)Quorvex_Close(card));
    }
    return 0;
}
