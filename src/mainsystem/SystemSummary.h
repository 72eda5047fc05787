// Short text summary of one system (item counts and coordinate counts), shared by
// the text representations of MainSystem and SystemContainer.
#pragma once

#include "system/CSystemData.h"
#include "pyinterface/MainSystemData.h"

#include <string>

//! nine lines "  <label><number>\n"; coordinate counts are 0 without computational data
inline std::string SystemSummaryString(const MainSystemData& data, const CSystemData* cSystemData)
{
    auto line = [](const char* label, Index number) { return std::string(label) + std::to_string(number) + "\n"; };
    std::string s;
    s += line("  Number of nodes= ", data.GetMainNodes().NumberOfItems());
    s += line("  Number of objects = ", data.GetMainObjects().NumberOfItems());
    s += line("  Number of markers = ", data.GetMainMarkers().NumberOfItems());
    s += line("  Number of loads = ", data.GetMainLoads().NumberOfItems());
    s += line("  Number of sensors = ", data.GetMainSensors().NumberOfItems());
    s += line("  Number of ODE2 coordinates = ", cSystemData ? cSystemData->GetNumberOfCoordinatesODE2() : 0);
    s += line("  Number of ODE1 coordinates = ", cSystemData ? cSystemData->GetNumberOfCoordinatesODE1() : 0);
    s += line("  Number of AE coordinates   = ", cSystemData ? cSystemData->GetNumberOfCoordinatesAE() : 0);
    s += line("  Number of data coordinates   = ", cSystemData ? cSystemData->GetNumberOfCoordinatesData() : 0);
    return s;
}
