#pragma once

class HistogramView;

/// Hears taps on the histogram (the interface controller).
class HistogramViewDelegate {
public:
    virtual ~HistogramViewDelegate() = default;
    virtual void histogramTapped(HistogramView& view) = 0;
};
