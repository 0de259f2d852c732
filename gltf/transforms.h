// The matrices of the import: row-major, m[row * 4 + column]; the linear part is the upper-left
// 3 x 3. A glTF node's transform taken apart into what a model node holds (position, yaw,
// pitch, roll) and what must be baked into its vertices.
#pragma once

#include <vector>

#include "values.h"

namespace gltfimport {

const double piValue = 3.14159265358979323846;

struct Mat4 {
    double m[16];
};

Mat4 identity4();

Mat4 multiply(const Mat4 &a, const Mat4 &b);

// The linear part alone, without translation.
Mat4 linearPart(const Mat4 &a);

Mat4 transpose3(const Mat4 &a);

double det3(const Mat4 &a);

// Inverse of the linear part; false when it is singular.
bool inverse3(const Mat4 &a, Mat4 &r);

double maxDifference3(const Mat4 &a, const Mat4 &b);

double maxDifference4(const Mat4 &a, const Mat4 &b);

bool isFinite(const Mat4 &a);

// The viewer turns every model by Ry(180) * Rx(-90) before drawing it: z up becomes y up, the
// model's front (+y) faces +z. Exactly: x -> -x, y -> z, z -> y; it is its own inverse.
Mat4 fixedOrientation();

// Rotation part R and what is left, S = R^T * A, of the linear part A (polar decomposition by
// Higham's iteration). A mirroring A gives a proper R and a mirroring S; a singular A gives
// R = I and S = A.
void splitRotation(const Mat4 &a, Mat4 &rotation, Mat4 &rest);

// yaw, pitch, roll in degrees with R = Rz(yaw) * Rx(pitch) * Ry(roll):
//   R = | cy*cr - sy*sp*sr   -sy*cp   cy*sr + sy*sp*cr |
//       | sy*cr + cy*sp*sr    cy*cp   sy*sr - cy*sp*cr |
//       | -cp*sr              sp      cp*cr            |
void toYawPitchRoll(const Mat4 &r, float &yaw, float &pitch, float &roll);

// R = Rz(yaw) * Rx(pitch) * Ry(roll), angles in degrees: the inverse of toYawPitchRoll.
Mat4 rotationOf(double yaw, double pitch, double roll);

Mat4 fromColumnMajor(const std::vector<double> &v);

vertex apply(const Mat4 &a, double x, double y, double z, bool translate);

}  // namespace gltfimport
