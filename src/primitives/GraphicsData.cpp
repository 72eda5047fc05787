// Printing of the graphics data (counts of the five lists) and the errors of lists that
// cannot take a shape.
#include "primitives/GraphicsData.h"

#include <stdexcept>

// Builds the errors of record reservation and the readable listing of the list counts.
// GraphicsData::ReserveRecords calls the throwing functions: one for a count that is negative or
// larger than the room left, the other after a failed allocation. Neither returns, so the shape
// stops before it writes a record.
void ThrowRecordsDoNotFit(std::int64_t count, std::int64_t inUse, const char* records, const std::string& shape)
{
    throw std::runtime_error(shape + ": " + std::to_string(count) + " " + records + " do not fit into a graphics list (at most " +
                             std::to_string(GraphicsData::maxListRecords) + ", " + std::to_string(inUse) + " in use)");
}

void ThrowNoMemoryForRecords(std::int64_t count, const char* records, const std::string& shape)
{
    throw std::runtime_error(shape + ": not enough memory for " + std::to_string(count) + " " + records);
}

// Takes no dataLock: the counts belong together only while no other thread appends or flushes.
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
