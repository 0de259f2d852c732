// 4 x 4 matrices in column order, as GL and glTF keep them, for the tests that place vertices the
// way drawing or a glTF viewer does, independently of the code under test.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

using Vec3 = std::array<double, 3>;
using Mat4 = std::array<double, 16>;

inline Mat4 identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

inline Mat4 multiply(const Mat4 &a, const Mat4 &b)
{
    Mat4 r{};
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++) {
            double sum = 0;
            for (int k = 0; k < 4; k++)
                sum += a[size_t(k * 4 + row)] * b[size_t(c * 4 + k)];
            r[size_t(c * 4 + row)] = sum;
        }
    return r;
}

inline Mat4 translation(double x, double y, double z)
{
    Mat4 t = identity();
    t[12] = x;
    t[13] = y;
    t[14] = z;
    return t;
}

// glRotatef about one of the axes x (0), y (1) or z (2).
inline Mat4 rotation(double degrees, int axis)
{
    double a = degrees * 3.14159265358979323846 / 180, c = std::cos(a), s = std::sin(a);
    Mat4 r = identity();
    size_t i = size_t((axis + 1) % 3), j = size_t((axis + 2) % 3);
    r[i * 4 + i] = c;
    r[i * 4 + j] = s;
    r[j * 4 + i] = -s;
    r[j * 4 + j] = c;
    return r;
}

// The point (x, y, z) moved by m.
inline Vec3 transform(const Mat4 &m, double x, double y, double z)
{
    return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
            m[2] * x + m[6] * y + m[10] * z + m[14]};
}
