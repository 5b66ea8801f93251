/*
 * Streams an SVG page straight to a file, so the order of calls is also the stacking order: later
 * shapes cover earlier ones. svgOpen starts the page and svgClose must end it, or the root element
 * stays open. In between, svgPanel draws the axes and returns the ranges and clip id that the
 * line, dot and legend calls need. Data values become page pixels through pageX and pageY, which
 * grid, labels and curves share, so they line up.
 */
#include "svg_plot.h"

#include <math.h>
#include <string.h>

/* Tick step for a range: the largest of 1, 2 or 5 times a power of ten that
 * gives at least 4 ticks. */
static double tickStep(double span) {
    static const double mantissas[3] = {5.0, 2.0, 1.0};
    /* The span must be positive and finite. The decade starts at or above the span, so the first
       candidate, half a decade, is too coarse and the search only goes down. A span of 8 starts at
       decade 10: step 5 gives 1.6 intervals, step 2 gives 4 and is returned. A span of 2.6 falls
       through to decade 1 and returns 0.5. */
    double decade = pow(10.0, ceil(log10(span)));
    for (;; decade /= 10.0)
        for (int i = 0; i < 3; ++i)
            if (span / (mantissas[i] * decade / 10.0) >= 4.0) return mantissas[i] * decade / 10.0;
}

/* Not clamped, unlike pageY: an x outside the range maps outside the frame, and the clip path
   hides it. */
static double pageX(const SvgPanel* panel, double x) {
    return panel->left + (x - panel->xMin) / (panel->xMax - panel->xMin) * panel->width;
}

/* SVG's y axis points down, so yMax maps to the top edge. With top 60, height 380 and range -1.3
   to 1.3, y = 0 lands at 250. */
static double pageY(const SvgPanel* panel, double y) {
    if (!(y >= panel->yMin)) y = panel->yMin; /* also NaN and -inf */
    if (y > panel->yMax) y = panel->yMax;
    return panel->top + (panel->yMax - y) / (panel->yMax - panel->yMin) * panel->height;
}

/* Text with the three characters XML reserves escaped. */
static void writeText(FILE* out, const char* text) {
    /* Quotes pass unchanged, so this suits text between tags, not attribute values. */
    for (; *text; ++text) {
        if (*text == '<')
            fputs("&lt;", out);
        else if (*text == '>')
            fputs("&gt;", out);
        else if (*text == '&')
            fputs("&amp;", out);
        else
            fputc(*text, out);
    }
}

int svgOpen(SvgPlot* plot, const char* path, int width, int height, const char* title) {
    plot->out = fopen(path, "w");
    plot->width = width;
    plot->height = height;
    plot->panels = 0;
    /* On failure out stays NULL and the drawing calls don't test it, so the caller must stop at
       -1. */
    if (!plot->out) {
        fprintf(stderr, "cannot write %s\n", path);
        return -1;
    }
    fprintf(plot->out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%d\" height=\"%d\" "
            "viewBox=\"0 0 %d %d\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n"
            "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
            "<text x=\"%d\" y=\"24\" text-anchor=\"middle\" font-size=\"16\" font-weight=\"bold\">",
            width, height, width, height, width / 2);
    writeText(plot->out, title);
    fputs("</text>\n", plot->out);
    return 0;
}

SvgPanel svgPanel(SvgPlot* plot, double left, double top, double width, double height, double xMin, double xMax,
                  double yMin, double yMax, const char* title, const char* xLabel, const char* yLabel) {
    /* The counter makes each clip-path id unique within the page, starting at 0. */
    SvgPanel panel = {left, top, width, height, xMin, xMax, yMin, yMax, plot->panels++};
    FILE* out = plot->out;
    fprintf(out, "<clipPath id=\"panel%d\"><rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\"/></clipPath>\n",
            panel.id, left, top, width, height);

    /* Grid and ticks: vertical lines at x ticks, horizontal at y ticks. */
    double xStep = tickStep(xMax - xMin), yStep = tickStep(yMax - yMin);
    fputs("<g stroke=\"#dddddd\" stroke-width=\"1\">\n", out);
    /* Starts at the first multiple of the step inside the range: -1.3 with step 0.5 gives -1. The
       small tolerance keeps the last tick when repeated addition overshoots slightly. */
    for (double x = ceil(xMin / xStep) * xStep; x <= xMax + 1e-9 * xStep; x += xStep)
        fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", pageX(&panel, x), top,
                pageX(&panel, x), top + height);
    for (double y = ceil(yMin / yStep) * yStep; y <= yMax + 1e-9 * yStep; y += yStep)
        fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", left, pageY(&panel, y), left + width,
                pageY(&panel, y));
    fputs("</g>\n<g fill=\"#333333\">\n", out);
    /* Must walk the same ticks as the grid loop. Values within rounding of zero print as 0, not as
       "-0" or a tiny remainder. */
    for (double x = ceil(xMin / xStep) * xStep; x <= xMax + 1e-9 * xStep; x += xStep)
        fprintf(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%g</text>\n", pageX(&panel, x),
                top + height + 16, fabs(x) < 1e-9 * xStep ? 0.0 : x);
    for (double y = ceil(yMin / yStep) * yStep; y <= yMax + 1e-9 * yStep; y += yStep)
        fprintf(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%g</text>\n", left - 6, pageY(&panel, y) + 4,
                fabs(y) < 1e-9 * yStep ? 0.0 : y);
    fputs("</g>\n", out);

    fprintf(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" stroke=\"black\"/>\n",
            left, top, width, height);
    fprintf(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" font-weight=\"bold\">", left + width / 2,
            top - 8);
    writeText(out, title);
    fprintf(out, "</text>\n<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">", left + width / 2,
            top + height + 34);
    writeText(out, xLabel);
    fprintf(out, "</text>\n<text transform=\"translate(%.2f,%.2f) rotate(-90)\" text-anchor=\"middle\">",
            left - 48, top + height / 2);
    writeText(out, yLabel);
    fputs("</text>\n", out);
    return panel;
}

/* Writes attributes only, so the caller must have a tag open and close it afterwards. */
static void writeStyle(FILE* out, SvgStyle style, int filled) {
    if (filled)
        fprintf(out, "fill=\"%s\" stroke=\"none\"", style.color);
    else
        fprintf(out, "fill=\"none\" stroke=\"%s\" stroke-width=\"%.2f\" stroke-linejoin=\"round\"", style.color,
                style.strokeWidth);
    if (!filled && style.dash && *style.dash) fprintf(out, " stroke-dasharray=\"%s\"", style.dash);
}

void svgLine(SvgPlot* plot, const SvgPanel* panel, const double* x, const double* y, int count, SvgStyle style) {
    FILE* out = plot->out;
    fprintf(out, "<polyline clip-path=\"url(#panel%d)\" ", panel->id);
    writeStyle(out, style, 0);
    fputs(" points=\"", out);
    for (int i = 0; i < count; ++i)
        fprintf(out, "%s%.2f,%.2f", i ? " " : "", pageX(panel, x[i]), pageY(panel, y[i]));
    fputs("\"/>\n", out);
}

/* Clip path and style sit on the group, so the circles inherit them; a dot on the frame is cut at
   the edge. */
void svgDots(SvgPlot* plot, const SvgPanel* panel, const double* x, const double* y, int count, double radius,
             SvgStyle style) {
    FILE* out = plot->out;
    fprintf(out, "<g clip-path=\"url(#panel%d)\" ", panel->id);
    writeStyle(out, style, 1);
    fputs(">\n", out);
    for (int i = 0; i < count; ++i)
        fprintf(out, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\"/>\n", pageX(panel, x[i]), pageY(panel, y[i]),
                radius);
    fputs("</g>\n", out);
}

void svgLegend(SvgPlot* plot, const SvgPanel* panel, const SvgStyle* styles, int count) {
    FILE* out = plot->out;
    double longest = 0;
    for (int i = 0; i < count; ++i)
        if (strlen(styles[i].label) > longest) longest = (double)strlen(styles[i].label);
    /* Width is estimated at 7 pixels per byte of the longest label, plus 44 for the line sample
       and margins: 21 characters give 191. */
    double boxWidth = 44 + 7.0 * longest, boxHeight = 8 + 18.0 * count;
    double left = panel->left + panel->width - boxWidth - 8, top = panel->top + 8;
    fprintf(out,
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"white\" fill-opacity=\"0.9\" "
            "stroke=\"#999999\"/>\n",
            left, top, boxWidth, boxHeight);
    for (int i = 0; i < count; ++i) {
        double y = top + 16 + 18.0 * i;
        fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" ", left + 8, y - 4, left + 34, y - 4);
        writeStyle(out, styles[i], 0);
        fprintf(out, "/>\n<text x=\"%.2f\" y=\"%.2f\">", left + 40, y);
        writeText(out, styles[i].label);
        fputs("</text>\n", out);
    }
}

int svgClose(SvgPlot* plot) {
    fputs("</svg>\n", plot->out);
    /* The error flag is read before fclose, after which the stream can't be used; fclose itself
       can still fail while flushing buffered output. */
    int failed = ferror(plot->out);
    if (fclose(plot->out) != 0) failed = 1;
    plot->out = NULL;
    return failed ? -1 : 0;
}
