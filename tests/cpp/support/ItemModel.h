// A system data for item-level tests: nodes and objects created through the
// generated registries, numbered by hand (ODE2 and ODE1 coordinates in order of
// creation), with states sized for small models. The computational items belong
// to the system data, the Python-facing and visualization items to the model.
#pragma once

#include "mainsystem/generated/NodeTypeRegistry.h"
#include "mainsystem/generated/ObjectTypeRegistry.h"
#include "system/CNode.h"
#include "system/CObject.h"
#include "system/CSystemData.h"
#include "system/VisualizationItemBase.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

//! a system data with nodes and objects created through the generated registries;
//! the computational items belong to the system data, the other two parts to the fixture
class Model
{
    std::vector<MainNode*> mainNodes;
    std::vector<MainObject*> mainObjects;
    Index nextODE2 = 0, nextODE1 = 0;

public:
    CSystemData data;
    static constexpr Index stateSize = 32;

    Model()
    {
        CData& c = data.GetCData();
        for (CSystemState* s : {&c.initialState, &c.currentState, &c.startOfStepState, &c.visualizationState}) {
            for (ResizableVector* v : {&s->ODE2Coords, &s->ODE2Coords_t, &s->ODE2Coords_tt, &s->ODE1Coords, &s->ODE1Coords_t}) {
                v->SetNumberOfItems(stateSize);
                v->SetAll(0.);
            }
        }
    }
    ~Model()
    {
        for (MainNode* n : mainNodes) {
            delete n->GetVisualizationNode();
            delete n;
        }
        for (MainObject* o : mainObjects) {
            delete o->GetVisualizationObject();
            delete o;
        }
    }
    CSystemState& Current() { return data.GetCData().currentState; }

    //! node of a type with reference coordinates; returns its number. setup (optional) fills the
    //! node's parameters before its coordinates are numbered (nodes sized by their parameters)
    Index AddNode(const std::string& type, const std::vector<Real>& reference, const std::function<void(CNode&)>& setup = nullptr)
    {
        MainNode* node = CreateMainNodeTriple(type, &data.GetCData());
        if (!node) { throw std::runtime_error("no node type " + type); }
        mainNodes.push_back(node);
        CNode* c = node->GetCNode();
        if (setup) { setup(*c); }
        if (c->GetNumberOfODE2Coordinates() > 0) {
            c->SetGlobalODE2CoordinateIndex(nextODE2);
            nextODE2 += c->GetNumberOfODE2Coordinates();
        }
        if (c->GetNumberOfODE1Coordinates() > 0) {
            c->SetGlobalODE1CoordinateIndex(nextODE1);
            nextODE1 += c->GetNumberOfODE1Coordinates();
        }
        if (!reference.empty()) {
            LinkedDataVector ref = c->GetReferenceCoordinateVector();
            for (size_t i = 0; i < reference.size(); i++) { ref[static_cast<Index>(i)] = reference[i]; }
        }
        data.GetCNodes().Append(c);
        return data.GetCNodes().NumberOfItems() - 1;
    }
    CNode& NodeAt(Index i) { return *data.GetCNodes()[i]; }

    template <class TObject>
    TObject& AddObject(const std::string& type)
    {
        MainObject* object = CreateMainObjectTriple(type, &data);
        if (!object) { throw std::runtime_error("no object type " + type); }
        mainObjects.push_back(object);
        data.GetCObjects().Append(object->GetCObject());
        return dynamic_cast<TObject&>(*object->GetCObject());
    }
    MainObject& MainObjectAt(size_t i) { return *mainObjects.at(i); }

    //! current coordinates and velocities of the ODE2 coordinates from index 0 on
    void SetCurrent(const std::vector<Real>& q, const std::vector<Real>& q_t)
    {
        for (size_t i = 0; i < q.size(); i++) { Current().ODE2Coords[static_cast<Index>(i)] = q[i]; }
        for (size_t i = 0; i < q_t.size(); i++) { Current().ODE2Coords_t[static_cast<Index>(i)] = q_t[i]; }
    }
};
