// Printing of the graphics data (counts of the five lists).
#include "primitives/GraphicsData.h"

void GraphicsData::Print(std::ostream& os) const
{
    os << "GraphicsData:\n";
    os << "  number of lines  = " << glLines.NumberOfItems() << "\n";
    os << "  number of points = " << glPoints.NumberOfItems() << "\n";
    os << "  number of circles= " << glCircles.NumberOfItems() << "\n";
    os << "  number of texts  = " << glTexts.NumberOfItems() << "\n";
    os << "  number of trigs  = " << glTriangles.NumberOfItems() << "\n";
    os << "\n";
}
