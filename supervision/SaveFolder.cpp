/*
 * Defines the one shared string, empty until start-up assigns it.
 */
#include "supervision/SaveFolder.h"

wxString SaveFolder;
