#pragma once
// A colour as four components from 0 to 1, free of any toolkit type. The
// interface layers turn it into their own colour type.

struct ColorRGBA {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    /// From 0-255 channel values, the way most of our colours are given.
    static constexpr ColorRGBA fromBytes(int r, int g, int b, double alpha = 1) {
        return ColorRGBA{r / 255.0, g / 255.0, b / 255.0, alpha};
    }
    bool operator==(const ColorRGBA&) const = default;
};
