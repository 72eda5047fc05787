#include "system/CSystem.h"

CSystem::CSystem()
{
    // cSystemData and postProcessData are constructed (and the latter reset) by their members
    postProcessData.Reset();
    loadFactor = 1.;
    solverSignalJacobianUpdate = false;
    ResetUserFunctions();
}

void CSystem::SetSystemIsConsistent(bool flag)
{
    systemIsConsistent = flag;
    cSystemData.GetCData().isConsistent.store(flag, std::memory_order_release);
    if (!flag) { postProcessData.postProcessDataReady.store(false, std::memory_order_release); }
}

void CSystem::ResetUserFunctions()
{
    userFunctionMainSystem = nullptr;
    preStepUserFunction = PreStepUserFunction();
    postNewtonUserFunction = PostNewtonUserFunction();
}

void CSystem::UpdatePostProcessData(bool recordImage)
{
    postProcessData.PostState(cSystemData.GetCData().currentState, recordImage);
}
