// Floor of the cable cantilever benchmark: one bare Eigen SparseLU factorise+solve,
// with the pattern analysed beforehand, of a jacobian of the integrator's shape for
// a straight cantilever of N ANCF cable elements (element length h): per element
// the 8 x 8 block c_m M + K with the consistent Hermite mass matrix M and the
// bending and axial stiffness K of the straight element on both directions,
// nodes sharing their 4 coordinates, and the 3 clamp equations of node 0
// (x, y, slope y) as algebraic rows and columns. Floors: factorise+solve (a
// full-Newton step) and the bare solve with kept factors (a modified-Newton step).
//
//   sparselu_cable N h rhoA EI EA massFactor   -> prints "<factorize+solve us> <solve us>"
#include "sparselu_floor.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: sparselu_cable N h rhoA EI EA massFactor\n");
        return 2;
    }
    const int n = std::atoi(argv[1]);
    const double h = std::atof(argv[2]), rhoA = std::atof(argv[3]), EI = std::atof(argv[4]), EA = std::atof(argv[5]);
    const double cm = std::atof(argv[6]);
    const int nODE2 = 4 * (n + 1), size = nODE2 + 3;

    const double hermite[4][4] = {{156., 22. * h, 54., -13. * h}, {22. * h, 4. * h * h, 13. * h, -3. * h * h},
                                  {54., 13. * h, 156., -22. * h}, {-13. * h, -3. * h * h, -22. * h, 4. * h * h}};
    const double bending[4][4] = {{12., 6. * h, -12., 6. * h}, {6. * h, 4. * h * h, -6. * h, 2. * h * h},
                                  {-12., -6. * h, 12., -6. * h}, {6. * h, 2. * h * h, -6. * h, 4. * h * h}};
    std::vector<Eigen::Triplet<double>> triplets;
    for (int e = 0; e < n; e++) {
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                for (int c = 0; c < 2; c++) { // x, y
                    const int r = 4 * e + 2 * i + c, s = 4 * e + 2 * j + c;
                    double v = cm * rhoA * h / 420. * hermite[i][j] + EI / (h * h * h) * bending[i][j];
                    if (c == 0 && i % 2 == 0 && j % 2 == 0) { v += (i == j ? 1. : -1.) * EA / h; } // axial on the positions
                    triplets.emplace_back(r, s, v);
                }
            }
        }
    }
    const int clamped[3] = {0, 1, 3};
    for (int k = 0; k < 3; k++) {
        triplets.emplace_back(nODE2 + k, clamped[k], 1.);
        triplets.emplace_back(clamped[k], nODE2 + k, 1.);
    }
    return PrintSparseLUFloor(triplets, size, n <= 1000 ? 20 : 5);
}
