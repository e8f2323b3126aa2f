// Interim countdown: shows nothing until the countdown window is built.
#include "console/countdown.h"

void ShowCountdown() {}
