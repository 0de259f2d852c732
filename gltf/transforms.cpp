/*
 * Does the matrix arithmetic that splits a transform into a rotation, its angles and a leftover
 * linear part, and that rebuilds a rotation from angles. splitRotation rests on the 3 x 3 helpers:
 * it repeatedly inverts and transposes a scaled copy until that is orthogonal, then multiplies
 * back to get the rest. Its rotation is the kind of input toYawPitchRoll expects. The functions
 * share no state and work in doubles; only toYawPitchRoll and apply narrow their results to float.
 */
#include "transforms.h"

#include <algorithm>
#include <cmath>

#include "nodetransform.h"

namespace gltfimport {

Mat4 identity4()
{
    Mat4 r{};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
    return r;
}

// Points are column vectors, as in apply, so the product applies b first and then a.
Mat4 multiply(const Mat4 &a, const Mat4 &b)
{
    Mat4 r{};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            double s = 0;
            for (int k = 0; k < 4; k++)
                s += a.m[i * 4 + k] * b.m[k * 4 + j];
            r.m[i * 4 + j] = s;
        }
    return r;
}

Mat4 linearPart(const Mat4 &a)
{
    Mat4 r = identity4();
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r.m[i * 4 + j] = a.m[i * 4 + j];
    return r;
}

Mat4 transpose3(const Mat4 &a)
{
    Mat4 r = identity4();
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r.m[i * 4 + j] = a.m[j * 4 + i];
    return r;
}

double det3(const Mat4 &a)
{
    const double *m = a.m;
    return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
           m[2] * (m[4] * m[9] - m[5] * m[8]);
}

// Divides the adjugate by the determinant. On failure r keeps its old content; r must not be the
// same object as a, because it is reset while a is still being read.
bool inverse3(const Mat4 &a, Mat4 &r)
{
    double d = det3(a);
    // Written as a negated comparison so that a NaN determinant is refused too.
    if (!(std::fabs(d) > 1e-300))
        return false;
    const double *m = a.m;
    r = identity4();
    r.m[0] = (m[5] * m[10] - m[6] * m[9]) / d;
    r.m[1] = (m[2] * m[9] - m[1] * m[10]) / d;
    r.m[2] = (m[1] * m[6] - m[2] * m[5]) / d;
    r.m[4] = (m[6] * m[8] - m[4] * m[10]) / d;
    r.m[5] = (m[0] * m[10] - m[2] * m[8]) / d;
    r.m[6] = (m[2] * m[4] - m[0] * m[6]) / d;
    r.m[8] = (m[4] * m[9] - m[5] * m[8]) / d;
    r.m[9] = (m[1] * m[8] - m[0] * m[9]) / d;
    r.m[10] = (m[0] * m[5] - m[1] * m[4]) / d;
    return true;
}

// A NaN difference is passed over, since std::max keeps its first argument when the comparison is
// false.
double maxDifference3(const Mat4 &a, const Mat4 &b)
{
    double d = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            d = std::max(d, std::fabs(a.m[i * 4 + j] - b.m[i * 4 + j]));
    return d;
}

double maxDifference4(const Mat4 &a, const Mat4 &b)
{
    double d = 0;
    for (int i = 0; i < 16; i++)
        d = std::max(d, std::fabs(a.m[i] - b.m[i]));
    return d;
}

bool isFinite(const Mat4 &a)
{
    for (double v : a.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

Mat4 fixedOrientation()
{
    Mat4 m = identity4();
    m.m[0] = -1, m.m[5] = 0, m.m[6] = 1, m.m[9] = 1, m.m[10] = 0;
    return m;
}

void splitRotation(const Mat4 &a, Mat4 &rotation, Mat4 &rest)
{
    Mat4 lin = linearPart(a);
    // The rotation of c * A is that of A for any c > 0: the iteration runs on A over its largest
    // entry, so that neither its determinant nor its inverse leaves the range of a double (a
    // scale of 1e200 on every axis has a determinant of 1e600).
    double largest = 0;
    for (int k = 0; k < 3; k++)
        for (int j = 0; j < 3; j++)
            largest = std::max(largest, std::fabs(lin.m[k * 4 + j]));
    Mat4 r = identity4();
    if (largest > 0 && std::isfinite(largest))
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 3; j++)
                r.m[k * 4 + j] = lin.m[k * 4 + j] / largest;
    // The determinant is taken after the scaling, so it measures shape and not size: scales of 1,
    // 1e-7, 1e-7 give 1e-14 and leave here, a uniform 1e-200 gives 1 and goes on. NaN entries
    // leave here too.
    if (!(largest > 0 && std::isfinite(largest)) || !(std::fabs(det3(r)) > 1e-12)) {
        rotation = identity4();
        rest = lin;
        return;
    }
    // Newton's iteration R <- (g R + R^-T / g) / 2, scaled by g = sqrt(|R^-1| / |R|) (Frobenius
    // norms), which brings any conditioning (a scale of 1e30 on one axis) to the rotation in a
    // few dozen steps where the unscaled one halves the ratio once per step.
    auto frobenius = [](const Mat4 &m) {
        double sum = 0;
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 3; j++)
                sum += m.m[k * 4 + j] * m.m[k * 4 + j];
        return std::sqrt(sum);
    };
    // A rotation equals its own inverse transpose, so averaging the two pulls every scale towards
    // 1: scales 1, 0.5, 0.5 become about 1.10, 1.03, 1.03 after one step. The cap ends the loop if
    // rounding keeps the change above the limit.
    for (int i = 0; i < 100; i++) {
        Mat4 inv;
        if (!inverse3(r, inv))
            break;
        Mat4 invT = transpose3(inv);
        double g = std::sqrt(frobenius(inv) / frobenius(r));
        if (!std::isfinite(g) || !(g > 0))
            g = 1;
        Mat4 next = identity4();
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 3; j++)
                next.m[k * 4 + j] = 0.5 * (g * r.m[k * 4 + j] + invT.m[k * 4 + j] / g);
        double change = maxDifference3(next, r);
        r = next;
        if (change < 1e-15)
            break;
    }
    // Negating all nine entries flips the sign of a 3 x 3 determinant. For diag(-1, 1, 1) the
    // rotation becomes diag(1, -1, -1) and the rest diag(-1, -1, -1).
    if (det3(r) < 0)
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 3; j++)
                r.m[k * 4 + j] = -r.m[k * 4 + j];
    rotation = r;
    // Uses the unscaled lin, so the true size ends up in the rest.
    rest = multiply(transpose3(r), lin);
}

void toYawPitchRoll(const Mat4 &r, float &yaw, float &pitch, float &roll)
{
    const double *m = r.m;
    // Rounding can push the sine just past 1, where asin would return NaN.
    double sp = std::max(-1.0, std::min(1.0, m[9]));
    double p = std::asin(sp);
    double y, rl;
    // This root is |cos(pitch)|. The atan2 calls below rely on it being clearly above zero, as it
    // is a common factor of both their arguments.
    if (std::sqrt(m[8] * m[8] + m[10] * m[10]) > 1e-9) {
        y = std::atan2(-m[1], m[5]);
        rl = std::atan2(-m[8], m[10]);
    } else {
        // Pitch of +-90 degrees: yaw and roll turn about the same axis; all of it goes to yaw.
        rl = 0;
        y = std::atan2(m[4], m[0]);
    }
    yaw = float(y * 180 / piValue);
    pitch = float(p * 180 / piValue);
    roll = float(rl * 180 / piValue);
}

Mat4 rotationOf(double yaw, double pitch, double roll)
{
    auto turn = [](double degrees, int axis) {
        double a = degrees * piValue / 180, c = std::cos(a), s = std::sin(a);
        Mat4 r = identity4();
        // The two axes that turn, in cyclic order: axis 2 gives 0 and 1, so a positive angle turns
        // x towards y.
        int i = (axis + 1) % 3, j = (axis + 2) % 3;
        r.m[i * 4 + i] = c, r.m[i * 4 + j] = -s, r.m[j * 4 + i] = s, r.m[j * 4 + j] = c;
        return r;
    };
    return multiply(multiply(turn(yaw, yawAxis), turn(pitch, pitchAxis)), turn(roll, rollAxis));
}

// v must hold at least 16 values. Its translation, at 12 to 14, lands in m[3], m[7] and m[11].
Mat4 fromColumnMajor(const std::vector<double> &v)
{
    Mat4 r{};
    for (int row = 0; row < 4; row++)
        for (int col = 0; col < 4; col++)
            r.m[row * 4 + col] = v[size_t(col * 4 + row)];
    return r;
}

// Pass translate as false for directions. The bottom row is ignored, so there is no perspective
// divide.
vertex apply(const Mat4 &a, double x, double y, double z, bool translate)
{
    const double *m = a.m;
    double w = translate ? 1 : 0;
    return {float(m[0] * x + m[1] * y + m[2] * z + m[3] * w),
            float(m[4] * x + m[5] * y + m[6] * z + m[7] * w),
            float(m[8] * x + m[9] * y + m[10] * z + m[11] * w)};
}

}  // namespace gltfimport
