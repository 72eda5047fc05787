// Computational node bases. A node owns no coordinate values: it knows the
// system's CData and the first global index of its coordinates, and hands out
// views (LinkedDataVector) on its range of the state vectors. Coordinates are
// displacements from the node's reference values; time derivatives are not
// offset.
//
// Class tree: CNode; CNodeODE2 : CNode; CNodeRigidBody : CNodeODE2;
// CNodeODE1 : CNode; CNodeData : CNode. Every default that a node type does
// not override either gives a neutral count or throws a std::runtime_error whose
// fixed text names class and operation: calling it is a programming error of
// the caller.
#pragma once

#include "foundation/ItemStorage.h"
#include "foundation/BasicDefinitions.h"
#include "foundation/Vector.h"
#include "foundation/SlimVector.h"
#include "foundation/Matrix.h"
#include "foundation/ItemTypes.h"

#include <ostream>

class CData;
class CNodeODE2;
class CNodeRigidBody;

//! a view on the N items of a slim vector (the reference values and initial values
//! of the fixed-size node types live in slim vectors); writing through the view writes
//! the slim vector
template <Index N>
LinkedDataVector LinkedDataVectorOnSlimVector(const SlimVector<N>& vector)
{
    struct View : public LinkedDataVector {
        View(Real* items, Index n)
        {
            this->data = items;
            this->numberOfItems = n;
        }
    };
    return View(const_cast<Real*>(vector.GetDataPointer()), N);
}

//! root of all computational nodes
class CNode : public tobrel::InItemStorage
{
protected:
    CData* cData = nullptr; //!< the system's states; not owned; set by the item factory

public:
    CNode() = default;
    virtual ~CNode() {}

    //! the base part only: a new CNode with the same cData (caller owns it)
    virtual CNode* GetClone() const;
    //! writes "CNode"
    virtual void Print(std::ostream& os) const;

    //! store the first global index of the node's coordinates of that kind (assembly)
    virtual void SetGlobalODE2CoordinateIndex(Index globalIndex);
    virtual void SetGlobalODE1CoordinateIndex(Index globalIndex);
    virtual void SetGlobalAECoordinateIndex(Index globalIndex);
    virtual void SetGlobalDataCoordinateIndex(Index globalIndex);
    //! true if the number of coordinates of the node's kind (count) differs from the one recorded when
    //! the node was numbered (assembled); false for a node not numbered or without coordinates
    virtual bool CoordinateCountChangedSinceAssembly(Index& /*count*/, Index& /*assembled*/) const { return false; }

    //! 2 x ODE2 + AE + ODE1 count
    virtual Index GetNumberOfStateCoordinates() const;
    //! ODE2 + ODE1 + AE count (data coordinates not counted)
    virtual Index GetNumberOfCoordinates() const;
    //! true when GetNumberOfCoordinates() is 0
    virtual bool HasNoCoordinates() const;

    //! local coordinate i of the current state, by reference
    virtual Real& GetCurrentCoordinate(Index i) const;
    virtual LinkedDataVector GetInitialCoordinateVector() const;
    virtual LinkedDataVector GetCurrentCoordinateVector() const;
    //! the coordinates of a configuration (views, or the reference values for Reference)
    virtual LinkedDataVector GetCoordinateVector(ConfigurationType configuration) const;
    //! view on the node's reference values (its parameter record)
    virtual LinkedDataVector GetReferenceCoordinateVector() const;
    virtual LinkedDataVector GetStartOfStepCoordinateVector() const;
    virtual LinkedDataVector GetVisualizationCoordinateVector() const;

    virtual Index GetNumberOfODE1Coordinates() const { return 0; }
    virtual Index GetNumberOfODE2Coordinates() const { return 0; }
    virtual Index GetNumberOfAECoordinates() const { return 0; }
    virtual Index GetNumberOfDataCoordinates() const { return 0; }

    virtual Index GetGlobalODE2CoordinateIndex() const;
    virtual Index GetGlobalODE1CoordinateIndex() const;
    virtual Index GetGlobalAECoordinateIndex() const;
    virtual Index GetGlobalDataCoordinateIndex() const;

    //! the output variables the node can compute (bit flags)
    virtual OutputVariableType GetOutputVariableTypes() const;
    //! writes one output variable of a configuration into value (resized); reports
    //! (PyError/SysError) and leaves value unchanged if it cannot
    virtual void GetOutputVariable(OutputVariableType variableType, ConfigurationType configuration, Vector& value) const;
    //! the kinds of coordinates the node carries
    virtual CNodeGroup GetNodeGroup() const;
    //! the node's properties (bit flags)
    virtual Node::Type GetType() const;

    CData* GetCData() const { return cData; }
    void SetCData(CData* systemData) { cData = systemData; }

    //! this node as a node with second-order coordinates, or nullptr (a cheap kind test for the
    //! evaluation loops, instead of a dynamic_cast)
    virtual const CNodeODE2* AsNodeODE2() const { return nullptr; }
    //! this node as a rigid-body node, or nullptr
    virtual const CNodeRigidBody* AsNodeRigidBody() const { return nullptr; }
};

inline std::ostream& operator<<(std::ostream& os, const CNode& node)
{
    node.Print(os);
    return os;
}

//! base of all nodes with second-order coordinates (in the ODE2 part of the states)
class CNodeODE2 : public CNode
{
protected:
    Index globalODE2CoordinateIndex = -1; //!< first global ODE2 index; -1 until numbered
    Index assembledODE2Coordinates = -1; //!< the node's number of ODE2 coordinates when it was numbered

public:
    CNode* GetClone() const override;
    void Print(std::ostream& os) const override;
    //! also records the number of coordinates (a valid index only): the views refuse a node whose count changed since
    void SetGlobalODE2CoordinateIndex(Index globalIndex) override
    {
        globalODE2CoordinateIndex = globalIndex;
        assembledODE2Coordinates = globalIndex >= 0 ? GetNumberOfODE2Coordinates() : -1;
    }
    bool CoordinateCountChangedSinceAssembly(Index& count, Index& assembled) const override
    {
        count = GetNumberOfODE2Coordinates();
        assembled = assembledODE2Coordinates;
        return assembled >= 0 && count != assembled;
    }

    Real& GetCurrentCoordinate(Index i) const override;
    LinkedDataVector GetInitialCoordinateVector() const override;
    LinkedDataVector GetCurrentCoordinateVector() const override;
    LinkedDataVector GetCoordinateVector(ConfigurationType configuration) const override;
    LinkedDataVector GetStartOfStepCoordinateVector() const override;
    LinkedDataVector GetVisualizationCoordinateVector() const override;
    Index GetGlobalODE2CoordinateIndex() const override { return globalODE2CoordinateIndex; }
    CNodeGroup GetNodeGroup() const override { return CNodeGroup::ODE2variables; }
    const CNodeODE2* AsNodeODE2() const override { return this; }

    virtual Real& GetCurrentCoordinate_t(Index i) const;
    virtual Real& GetCurrentCoordinate_tt(Index i) const;
    virtual LinkedDataVector GetCurrentCoordinateVector_t() const;
    virtual LinkedDataVector GetCurrentCoordinateVector_tt() const;
    virtual LinkedDataVector GetInitialCoordinateVector_t() const;
    virtual LinkedDataVector GetInitialCoordinateVector_tt() const;
    virtual LinkedDataVector GetStartOfStepCoordinateVector_t() const;
    virtual LinkedDataVector GetStartOfStepCoordinateVector_tt() const;
    virtual LinkedDataVector GetVisualizationCoordinateVector_t() const;
    virtual LinkedDataVector GetVisualizationCoordinateVector_tt() const;
    //! velocities of a configuration; Reference has none
    virtual LinkedDataVector GetCoordinateVector_t(ConfigurationType configuration) const;
    //! accelerations of a configuration; Reference has none
    virtual LinkedDataVector GetCoordinateVector_tt(ConfigurationType configuration) const;

    //! kinematics of the node in a configuration (global frame)
    virtual Vector3D GetPosition(ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Vector3D GetVelocity(ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Vector3D GetAcceleration(ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Matrix3D GetRotationMatrix(ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Vector3D GetAngularVelocity(ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Vector3D GetAngularAcceleration(ConfigurationType configuration = ConfigurationType::Current) const;
    //! angular velocity in the body frame
    virtual Vector3D GetAngularVelocityLocal(ConfigurationType configuration = ConfigurationType::Current) const;
    //! d(position)/d(coordinates): value set to 3 x ODE2 count
    virtual void GetPositionJacobian(Matrix& value) const;
    //! d(angular velocity)/d(velocity coordinates): value set to 3 x ODE2 count
    virtual void GetRotationJacobian(Matrix& value) const;
};

//! base of the spatial rigid-body nodes: displacements, then rotation parameters
class CNodeRigidBody : public CNodeODE2
{
public:
    CNode* GetClone() const override;
    const CNodeRigidBody* AsNodeRigidBody() const override { return this; }
    void Print(std::ostream& os) const override;

    virtual Index GetNumberOfRotationCoordinates() const;
    virtual Index GetNumberOfDisplacementCoordinates() const;
    //! reference rotation parameters, plus the increments of the configuration (not for Reference)
    virtual ConstSizeVector<4> GetRotationParameters(ConfigurationType configuration = ConfigurationType::Current) const;
    //! view on the rotational velocity coordinates of the configuration
    virtual LinkedDataVector GetRotationParameters_t(ConfigurationType configuration = ConfigurationType::Current) const;
    //! maps the rotation parameter rates to the angular velocity, global frame (3 x k)
    virtual ConstSizeMatrix<12> GetG(ConfigurationType configuration = ConfigurationType::Current) const;
    //! maps the rotation parameter rates to the angular velocity, body frame (3 x k)
    virtual ConstSizeMatrix<12> GetGlocal(ConfigurationType configuration = ConfigurationType::Current) const;
    virtual ConstSizeMatrix<12> GetG_t(ConfigurationType configuration = ConfigurationType::Current) const;
    virtual ConstSizeMatrix<12> GetGlocal_t(ConfigurationType configuration = ConfigurationType::Current) const;
};

//! base of nodes with first-order coordinates (in the ODE1 part of the states)
class CNodeODE1 : public CNode
{
protected:
    Index globalODE1CoordinateIndex = -1; //!< first global ODE1 index; -1 until numbered
    Index assembledODE1Coordinates = -1; //!< the node's number of ODE1 coordinates when it was numbered

public:
    CNode* GetClone() const override;
    void Print(std::ostream& os) const override;
    //! also records the number of coordinates (a valid index only): the views refuse a node whose count changed since
    void SetGlobalODE1CoordinateIndex(Index globalIndex) override
    {
        globalODE1CoordinateIndex = globalIndex;
        assembledODE1Coordinates = globalIndex >= 0 ? GetNumberOfODE1Coordinates() : -1;
    }
    bool CoordinateCountChangedSinceAssembly(Index& count, Index& assembled) const override
    {
        count = GetNumberOfODE1Coordinates();
        assembled = assembledODE1Coordinates;
        return assembled >= 0 && count != assembled;
    }

    Real& GetCurrentCoordinate(Index i) const override;
    LinkedDataVector GetInitialCoordinateVector() const override;
    LinkedDataVector GetCurrentCoordinateVector() const override;
    LinkedDataVector GetCoordinateVector(ConfigurationType configuration) const override;
    LinkedDataVector GetStartOfStepCoordinateVector() const override;
    LinkedDataVector GetVisualizationCoordinateVector() const override;
    Index GetGlobalODE1CoordinateIndex() const override { return globalODE1CoordinateIndex; }
    CNodeGroup GetNodeGroup() const override { return CNodeGroup::ODE1variables; }

    virtual Real& GetCurrentCoordinate_t(Index i) const;
    virtual LinkedDataVector GetCurrentCoordinateVector_t() const;
    virtual LinkedDataVector GetInitialCoordinateVector_t() const;
    virtual LinkedDataVector GetStartOfStepCoordinateVector_t() const;
    virtual LinkedDataVector GetVisualizationCoordinateVector_t() const;
    virtual LinkedDataVector GetCoordinateVector_t(ConfigurationType configuration) const;
};

//! base of nodes with data coordinates (history variables); no reference and no
//! start-of-step values
class CNodeData : public CNode
{
protected:
    Index globalDataCoordinateIndex = -1; //!< first global data index; -1 until numbered
    Index assembledDataCoordinates = -1; //!< the node's number of data coordinates when it was numbered

public:
    CNode* GetClone() const override;
    void Print(std::ostream& os) const override;
    //! also records the number of coordinates (a valid index only): the views refuse a node whose count changed since
    void SetGlobalDataCoordinateIndex(Index globalIndex) override
    {
        globalDataCoordinateIndex = globalIndex;
        assembledDataCoordinates = globalIndex >= 0 ? GetNumberOfDataCoordinates() : -1;
    }
    bool CoordinateCountChangedSinceAssembly(Index& count, Index& assembled) const override
    {
        count = GetNumberOfDataCoordinates();
        assembled = assembledDataCoordinates;
        return assembled >= 0 && count != assembled;
    }

    //! item g + i of the current data coordinates; only the state vector's bounds are tested
    Real& GetCurrentCoordinate(Index i) const override;
    LinkedDataVector GetInitialCoordinateVector() const override;
    LinkedDataVector GetCurrentCoordinateVector() const override;
    LinkedDataVector GetCoordinateVector(ConfigurationType configuration) const override;
    LinkedDataVector GetVisualizationCoordinateVector() const override;
    Index GetGlobalDataCoordinateIndex() const override { return globalDataCoordinateIndex; }
    CNodeGroup GetNodeGroup() const override { return CNodeGroup::DataVariables; }
};
