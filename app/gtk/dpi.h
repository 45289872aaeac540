// How much larger the window's texts are drawn than at 96 dpi and 100 %, and the one conversion
// of description pixels to the window's layout pixels.
#pragma once

#include <gtk/gtk.h>

// The text scale in force for `widget`: how much wider the labels' texts are laid out in its
// font, at the DPI in force (Xft.dpi, GDK_DPI_SCALE, the desktop's text scaling), than in the same
// font at 96 dpi; at least that DPI over 96. An integer GDK_SCALE is not in it, since GTK already
// draws each layout pixel as that many device pixels.
double TextScale(GtkWidget* widget);

// A length of the window description in layout pixels at that text scale, rounded to the nearest.
int ToLayoutPixels(int description_pixels, double text_scale);
