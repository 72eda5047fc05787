// Reference time for benchmarks that hand over a real system jacobian: reads a
// square matrix as triplets, analyses its pattern once and times one bare Eigen
// SparseLU factorise+solve (the floor of a full-Newton step, which re-uses its
// pattern analysis) and one bare solve with kept factors (the floor of a
// modified-Newton step); best of several runs.
//
//   sparselu_triplets file   -> prints "<factorize+solve us> <solve us>"
// file: "size count" followed by count lines "row column value".
#include "sparselu_floor.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sparselu_triplets file\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "r");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    int size = 0;
    long count = 0;
    if (std::fscanf(f, "%d %ld", &size, &count) != 2 || size <= 0 || count < 0) {
        std::fprintf(stderr, "bad header\n");
        return 2;
    }
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(static_cast<size_t>(count));
    for (long k = 0; k < count; k++) {
        int r = 0, c = 0;
        double v = 0.;
        if (std::fscanf(f, "%d %d %lf", &r, &c, &v) != 3 || r < 0 || c < 0 || r >= size || c >= size) {
            std::fprintf(stderr, "bad entry %ld\n", k);
            return 2;
        }
        triplets.emplace_back(r, c, v);
    }
    std::fclose(f);

    return PrintSparseLUFloor(triplets, size, 20);
}
