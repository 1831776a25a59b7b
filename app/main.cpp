/*
 * Expands to the program's entry point, which creates and runs MyApp.
 */
#include "app/MyApp.h"

wxIMPLEMENT_APP(MyApp);
