/* A small SVG line-plot writer for the examples: panels with a frame, grid,
 * ticks at 1-2-5 steps, axis labels, lines clipped to the panel, and a
 * legend. Plain C99 and the standard library; the output is hand-written
 * SVG 1.1 that any browser or rsvg-convert renders. */
#ifndef KAV_EXAMPLES_SVG_PLOT_H
#define KAV_EXAMPLES_SVG_PLOT_H

#include <stdio.h>

typedef struct SvgPlot {
    FILE* out;
    int width, height;
    int panels; /* panels opened so far, for their clip-path ids */
} SvgPlot;

/* One panel: its place on the page (pixels) and its data ranges. */
typedef struct SvgPanel {
    double left, top, width, height;
    double xMin, xMax, yMin, yMax;
    int id;
} SvgPanel;

/* A line's style and its legend text. dash is an SVG stroke-dasharray ("" for solid). */
typedef struct SvgStyle {
    const char* color;
    double strokeWidth;
    const char* dash;
    const char* label;
} SvgStyle;

/* Opens path for writing and writes the page header with a title. Returns 0
 * on success, -1 (with a message on stderr) when the file cannot be opened. */
int svgOpen(SvgPlot* plot, const char* path, int width, int height, const char* title);

/* Draws a panel's frame, grid, ticks and labels and returns it for the lines. */
SvgPanel svgPanel(SvgPlot* plot, double left, double top, double width, double height, double xMin, double xMax,
                  double yMin, double yMax, const char* title, const char* xLabel, const char* yLabel);

/* A polyline through (x[i], y[i]); values outside the y range are drawn at
 * its edge (so -inf dB lies on the floor), and the line is clipped to the panel. */
void svgLine(SvgPlot* plot, const SvgPanel* panel, const double* x, const double* y, int count, SvgStyle style);

/* Dots of the given radius at (x[i], y[i]). */
void svgDots(SvgPlot* plot, const SvgPanel* panel, const double* x, const double* y, int count, double radius,
             SvgStyle style);

/* A legend box in the panel's top right corner. */
void svgLegend(SvgPlot* plot, const SvgPanel* panel, const SvgStyle* styles, int count);

/* Writes the page end and closes the file. Returns 0, or -1 if writing failed. */
int svgClose(SvgPlot* plot);

#endif
