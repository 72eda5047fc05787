// Reference time for the spring-chain benchmark: one bare Eigen SparseLU
// factorise+solve, with the pattern analysed beforehand, of the jacobian of a
// chain of N mass points (3 coordinates each) joined by spring-dampers along x,
// the first tied to a fixed point, as the implicit integrator forms it:
// M / (beta h^2) + K + D gamma / (beta h), with the 3 x 3 blocks
// K = k e e^T + k (1 - L0/L) (I - e e^T), D = d e e^T of a spring along e = x
// stretched to L. Floors: factorise+solve of the analysed pattern (a full-Newton
// step) and the bare solve with kept factors (a modified-Newton step).
//
//   sparselu_point_chain N mass k d L0 L beta gamma h   -> prints "<factorize+solve us> <solve us>"
#include "sparselu_floor.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 10) {
        std::fprintf(stderr, "usage: sparselu_point_chain N mass k d L0 L beta gamma h\n");
        return 2;
    }
    const int n = std::atoi(argv[1]);
    const double m = std::atof(argv[2]), k = std::atof(argv[3]), d = std::atof(argv[4]), L0 = std::atof(argv[5]), L = std::atof(argv[6]);
    const double beta = std::atof(argv[7]), gamma = std::atof(argv[8]), h = std::atof(argv[9]);
    const double mass = m / (beta * h * h), axial = k + d * gamma / (beta * h), transverse = k * (1. - L0 / L);
    const double block[3] = {axial, transverse, transverse}; // the spring block is diagonal for e = x

    const int size = 3 * n;
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(static_cast<size_t>(size) * 10);
    for (int i = 0; i < n; i++) {
        for (int c = 0; c < 3; c++) {
            const int r = 3 * i + c;
            triplets.emplace_back(r, r, mass + block[c]); // spring to the previous point (or the fixed point)
            if (i + 1 < n) {
                triplets.emplace_back(r, r, block[c]);
                triplets.emplace_back(r, r + 3, -block[c]);
                triplets.emplace_back(r + 3, r, -block[c]);
            }
            // the off-diagonal entries of the 3 x 3 blocks are structurally present in the system jacobian
            for (int c2 = 0; c2 < 3; c2++) {
                if (c2 == c) { continue; }
                triplets.emplace_back(r, 3 * i + c2, 0.);
                if (i + 1 < n) {
                    triplets.emplace_back(r, 3 * (i + 1) + c2, 0.);
                    triplets.emplace_back(3 * (i + 1) + c2, r, 0.);
                }
            }
        }
    }
    return PrintSparseLUFloor(triplets, size, n <= 10000 ? 20 : 5);
}
