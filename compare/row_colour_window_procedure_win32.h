// The main window's replacement procedure: it answers the tables' custom-draw
// notifications from the row colour registry and hands everything else to the
// window's own procedure.
#pragma once

#include <windows.h>

#include <cstdint>

#include "compare/custom_draw.h"

namespace twinlens {

LRESULT CALLBACK row_colour_window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);

// Puts row_colour_window_procedure in place of the window's procedure, to
// colour from `source`, and returns the previous procedure, or 0 when the
// replacement failed.
std::uintptr_t put_row_colour_window_procedure(HWND window, RowColourSource source);

}  // namespace twinlens
