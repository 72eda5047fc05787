// Computational object bases. The system sizes, numbers, evaluates and asks
// objects only through the virtual operations declared here; the object types
// of the body, connector, joint and flexible-body layers override what applies
// to them.
//
// Class tree: CObject; CObjectBody : CObject; CObjectSuperElement : CObjectBody;
// CObjectConnector : CObject; CObjectConstraint : CObjectConnector.
// Every default either gives a neutral answer (counts 0, flags false, empty
// pre-/post-assembly steps, IsActive true) or throws a std::runtime_error whose
// fixed text names class and operation: calling it is a programming error of
// the caller.
#pragma once

#include "foundation/ItemStorage.h"
#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"
#include "foundation/Vector.h"
#include "foundation/SlimVector.h"
#include "foundation/Matrix.h"
#include "foundation/ItemTypes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

class CNode;
class CSystemData;
class GeneralMatrix;
class MarkerDataStructure;

typedef ResizableArray<Index> ArrayIndex;

//! root of all computational objects
class CObject : public tobrel::InItemStorage
{
protected:
    CSystemData* cSystemData = nullptr; //!< the system the object belongs to; not owned

public:
    CObject() = default;
    virtual ~CObject() {}

    //! stores the system the object belongs to (item factory)
    void SetCSystemData(CSystemData* systemData) { cSystemData = systemData; }
    CSystemData* GetCSystemData() const { return cSystemData; }

    //! sets cSystemData to null
    virtual void ClearCSystemData() { cSystemData = nullptr; }
    //! the base part only: a new CObject with the same cSystemData (caller owns it)
    virtual CObject* GetClone() const;
    //! writes "CObject()"
    virtual void Print(std::ostream& os) const;
    //! called after every change of the object's parameters from Python
    virtual void ParametersHaveChanged() {}
    //! the object's kind (bit flags)
    virtual CObjectType GetType() const;
    //! an inactive object is skipped by the evaluation loops
    virtual bool IsActive() const { return true; }

    //! 2 x ODE2 + AE + ODE1 size; never overridden
    virtual Index GetNumberOfStateCoordinates() const { return 2 * GetODE2Size() + GetAlgebraicEquationsSize() + GetODE1Size(); }
    //! sizes of the local coordinate spaces (lengths of the object's local-to-global lists)
    virtual Index GetODE1Size() const { return 0; }
    virtual Index GetODE2Size() const { return 0; }
    virtual Index GetAlgebraicEquationsSize() const { return 0; }
    virtual Index GetDataVariablesSize() const { return 0; }

    //! global node number of local node localIndex
    virtual Index GetNodeNumber(Index localIndex) const;
    virtual Index GetNumberOfNodes() const { return 0; }
    //! the node of local index localIndex in the system's node list; never overridden
    virtual const CNode* GetCNode(Index localIndex) const;
    //! the entry of the system's node list for local node localIndex (writable); never overridden
    virtual CNode*& GetCNode(Index localIndex);

    //! local ODE2 left-hand side, size = GetODE2Size() (overwritten)
    virtual void ComputeODE2LHS(Vector& ode2Lhs) const;
    //! local ODE1 right-hand side, size = GetODE1Size() (overwritten); default: nothing
    virtual void ComputeODE1RHS(Vector& /*ode1Rhs*/) const {}
    //! local algebraic equations, size = GetAlgebraicEquationsSize() (overwritten)
    virtual void ComputeAlgebraicEquations(Vector& algebraicEquations, bool velocityLevel = false) const;
    //! true if the local ODE2 left-hand side is K q + D q_t - f with K, D and f that stay constant
    //! while a solver runs (nullptr: that term is zero; sizes GetODE2Size()). A solver then adds
    //! these terms for all such objects at once and puts -K and -D into the jacobian instead of
    //! evaluating and differencing ComputeODE2LHS. Default: false
    virtual bool GetLinearODE2LHS(const Matrix*& /*stiffness*/, const Matrix*& /*damping*/, const Vector*& /*force*/) const { return false; }
    //! which jacobian blocks the object has and computes itself
    virtual JacobianType GetAvailableJacobians() const { return JacobianType::_None; }
    //! d(ODE2 LHS)/d(ODE2 coordinates) and d(ODE2 LHS)/d(ODE2 velocities), local sizes
    virtual void ComputeODE2LHSJacobian(Matrix& jacobianODE2, Matrix& jacobianODE2_t) const;
    //! AE jacobians with respect to ODE2 coordinates, ODE2 velocities, ODE1 coordinates, AE coordinates
    virtual void ComputeJacobianAE(Matrix& jacobianODE2, Matrix& jacobianODE2_t, Matrix& jacobianODE1, Matrix& jacobianAE) const;

    virtual AccessFunctionType GetAccessFunctionTypes() const;
    virtual OutputVariableType GetOutputVariableTypes() const;
    virtual void GetAccessFunction(AccessFunctionType accessType, Matrix& value) const;
    virtual void GetOutputVariable(OutputVariableType variableType, Vector& value) const;

    //! true for objects too large for dense local matrices (flexible bodies with a sparse mesh):
    //! they add their mass matrix and the jacobian columns of their mesh coordinates straight
    //! into the system matrices; the system differences only the leading columns
    virtual bool AddsSystemMatricesDirectly() const { return false; }
    //! massMatrix(ltg[i], ltg[j]) += M(i, j), M the object's mass matrix
    virtual void AddMassMatrixToSystem(GeneralMatrix& massMatrix, const ArrayIndex& ltg) const;
    //! number of leading local ODE2 coordinates whose jacobian columns the system forms by differences
    virtual Index GetNumberOfDifferencedODE2Columns() const { return GetODE2Size(); }
    //! jacobian(ltg[i], ltg[j]) += factor * d(-ODE2 LHS)_i / dx_j for the columns j not differenced;
    //! x are the ODE2 coordinates, or their velocities when velocities is true
    virtual void AddODE2RHSJacobianColumns(GeneralMatrix& jacobian, const ArrayIndex& ltg, Real factor, bool velocities) const;

    //! called for every object at the start of an assembly; default: nothing
    virtual void PreAssemble() {}
    //! called for every object at the end of an assembly; default: nothing
    virtual void PostAssemble() {}
};

inline std::ostream& operator<<(std::ostream& os, const CObject& object)
{
    object.Print(os);
    return os;
}

class GeneralMatrix;

// ---------------------------------------------------------------------------
//! base of all bodies: nodes carrying the body's coordinates, a mass matrix,
//! kinematics at a local position and access functions for markers
class CObjectBody : public CObject
{
public:
    CObject* GetClone() const override;
    //! "CObjectBody(Node0=..., Node1=...):CObject()"
    void Print(std::ostream& os) const override;
    //! Body
    CObjectType GetType() const override { return CObjectType::Body; }

    //! global ODE2 indices of the body's nodes, in local order; ltg gets GetODE2Size() items
    virtual void GetODE2LTGFromNodes(ArrayIndex& ltg) const;
    //! column of the first coordinate of localNode in the body's local ODE2 numbering
    virtual Index GetLocalCoordinateIndexPerNode(Index localNode) const;
    //! jacobian of a marker quantity at localPosition with respect to the body's ODE2 coordinates
    virtual void GetAccessFunctionBody(AccessFunctionType accessType, const Vector3D& localPosition, Matrix& value) const;
    virtual void GetOutputVariableBody(OutputVariableType variableType, const Vector3D& localPosition,
                                       ConfigurationType configuration, Vector& value) const;

    //! kinematics at a local position (body frame) in a configuration
    virtual Vector3D GetPosition(const Vector3D& localPosition, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Vector3D GetVelocity(const Vector3D& localPosition, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Vector3D GetDisplacement(const Vector3D& localPosition, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Matrix3D GetRotationMatrix(const Vector3D& localPosition, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Vector3D GetAngularVelocity(const Vector3D& localPosition, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Vector3D GetAngularVelocityLocal(const Vector3D& localPosition, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Vector3D GetLocalCenterOfMass() const;

    //! mass matrix of the body's local ODE2 coordinates (sized by the body, overwritten)
    virtual void ComputeMassMatrix(Matrix& massMatrix) const;
    virtual bool HasConstantMassMatrix() const;
    //! true if the jacobian of the body's mass-weighted displacement (AccessFunctionType::DisplacementMassIntegral_q,
    //! which projects mass-proportional loads) depends on its parameters only, not on its coordinates
    virtual bool HasConstantDisplacementMassIntegral() const { return false; }
    //! how the generalized force of a load of type loadType at localPosition (body frame) changes with the
    //! body's coordinates (see LoadDependence): a force projects with the jacobian TranslationalVelocity_qt,
    //! a torque with AngularVelocity_qt, a mass-proportional load with DisplacementMassIntegral_q; bodyFixed:
    //! the vector is given in the body's frame at localPosition. Told by the body's structure and parameters.
    //! Base: Constant for a mass-proportional load on a body whose mass integral is constant, else Varies
    virtual LoadDependence GetLoadDependence(LoadType loadType, bool /*bodyFixed*/, const Vector3D& /*localPosition*/) const
    {
        return loadType == LoadType::MassProportional && HasConstantDisplacementMassIntegral() ? LoadDependence::Constant
                                                                                                : LoadDependence::Varies;
    }
    //! the coordinates (local indices) that the body's points enter nonlinearly, appended to coordinates: for
    //! fixed values of these, every body point and the mass-weighted displacement are affine in the other
    //! coordinates, and their velocity jacobians are their derivatives (a frame turned by rotation parameters,
    //! not by a Lie group; Euler parameters along their unit sphere). The generalized force of a global force
    //! or a mass-proportional load is then the gradient of a potential affine in the other coordinates: its
    //! derivative is symmetric and zero where neither the row nor the column is one of these (for Euler
    //! parameters, the rows of these by the others but for their part along the parameters themselves, which
    //! the multiplier of the parameters' normalisation takes up). False if the body does not tell. Base: false
    virtual bool GetNonlinearCoordinates(ArrayIndex& /*coordinates*/) const { return false; }
    //! factor times the derivative of the reaction forces of the body's own algebraic equations,
    //! d(C_q^T lambda)/dq for its multipliers (lambda[ltgAE[k]], k counting its equations), added into
    //! jacobian at its ODE2 coordinates ltgODE2 (a large body has no dense local block). Returns false,
    //! with nothing added, if the body has no closed form: the system forms the derivative by
    //! differences instead.
    virtual bool AddReactionForcesJacobian(GeneralMatrix& /*jacobian*/, Real /*factor*/, const Vector& /*lambda*/,
                                           const ArrayIndex& /*ltgAE*/, const ArrayIndex& /*ltgODE2*/) const
    {
        return false;
    }
};

// ---------------------------------------------------------------------------
//! base of flexible bodies with many (mesh) nodes; mesh node numbers are counted
//! without the reference-frame node
class CObjectSuperElement : public CObjectBody
{
public:
    CObject* GetClone() const override;
    //! SuperElement + Body
    CObjectType GetType() const override { return CObjectType::SuperElement | CObjectType::Body; }

    //! d(weighted mesh-node position)/d(local ODE2 coordinates): value becomes 3 x GetODE2Size();
    //! accessType TranslationalVelocity_qt + 8 (= 24); bit 31 is ignored
    virtual void GetAccessFunctionSuperElement(Index accessType, const Matrix& weightingMatrix,
                                               const ArrayIndex& meshNodeNumbers, Matrix& value) const;
    virtual OutputVariableType GetOutputVariableTypesSuperElement(Index meshNodeNumber) const;
    virtual void GetOutputVariableSuperElement(OutputVariableType variableType, Index meshNodeNumber,
                                               ConfigurationType configuration, Vector& value) const;
    //! true if the body has a reference-frame node; its local node number goes to localReferenceNode
    virtual bool HasReferenceFrame(Index& /*localReferenceNode*/) const { return false; }
    //! the body's ODE2 coordinates (indices into its coordinate vector, node by node in its node order) on
    //! which the positions, velocities and their jacobians of the mesh nodes meshNodeNumbers depend by
    //! the body's structure, whatever the state (a frame and the mesh nodes' own coordinates), appended to
    //! coordinates in any order; false if the body does not tell or a number is no mesh node (then all of
    //! its coordinates count). Base: false
    virtual bool GetMeshNodeCoordinateDependencies(const ArrayIndex& /*meshNodeNumbers*/, ArrayIndex& /*coordinates*/) const { return false; }
    virtual Index GetNumberOfMeshNodes() const;
    //! "local": in the frame of the reference node; the others are global
    virtual Vector3D GetMeshNodeLocalPosition(Index meshNodeNumber, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Vector3D GetMeshNodeLocalVelocity(Index meshNodeNumber, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Vector3D GetMeshNodeLocalAcceleration(Index meshNodeNumber, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Vector3D GetMeshNodePosition(Index meshNodeNumber, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Vector3D GetMeshNodeVelocity(Index meshNodeNumber, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual Vector3D GetMeshNodeAcceleration(Index meshNodeNumber, ConfigurationType configuration = ConfigurationType::Current) const;
};

//! a planar rotation kept with the angle it was computed for: a marker access that finds the same
//! angle (bit for bit) reuses cosine and sine
struct PlanarRotationMemo
{
    Real angle = 0.;
    Real c = 1., s = 0.;
    bool valid = false;
    [[gnu::always_inline]] void Set(Real phi, Real& cosine, Real& sine)
    {
        if (!valid || std::memcmp(&angle, &phi, sizeof(Real)) != 0) {
            angle = phi;
            ::sincos(phi, &s, &c); // both in one call: the numbers of std::sin and std::cos
            valid = true;
        }
        cosine = c;
        sine = s;
    }
};

// ---------------------------------------------------------------------------
//! base of connectors, joints and contacts: two markers, a marker-based residual
//! and a post-Newton step
class CObjectConnector : public CObject
{
public:
    //! the direct access of a marker whose point is carried by the first ODE2 coordinates of one node,
    //! at ode2Index (-1: the marker computes its data itself). Resolved by the assembly.
    //! - a point (planar false): a position marker on a point node, or on a mass point with such a
    //!   node: position = reference + coordinates (+ the marker's local position), velocity = the
    //!   coordinate velocities, position jacobian = the identity;
    //! - a point of a planar rigid body (planar true): a position marker on a planar rigid body on a
    //!   node with the coordinates x, y and the angle: the body's point at the local position, one
    //!   rotation for position, velocity and jacobian.
    //! reference and localPosition point into the node's and the marker's parameters, which live as
    //! long as the items: a parameter changed after the assembly is read as it is now.
    struct PointMarkerAccess
    {
        Index ode2Index = -1;
        bool planar = false;
        const Real* reference = nullptr;          //!< the node's reference coordinates
        const Vector3D* localPosition = nullptr;  //!< the marker's local position; none for a node marker
        PlanarRotationMemo* rotation = nullptr;   //!< planar: the rotation of the node's last access, shared by its markers (CSystemData::PlanarRotationOfNode)
    };
    PointMarkerAccess pointMarkerAccess[2]; //!< both markers' direct access, written by the assembly

    //! the coordinates of the connector's ODE2 list (indices into it) on which the data of its two markers
    //! depend (CMarker::GetODE2CoordinateDependencies; all of a marker's coordinates where it does not
    //! tell): the connector's equations, forces and jacobians are zero outside them and do not change
    //! with the others. Resolved by the assembly, and again (MarkerODE2Dependencies) when an item's
    //! parameters changed since (a marker may have moved to other mesh nodes).
    struct MarkerDependencies
    {
        ArrayIndex coordinates;        //!< ascending, each once; those of marker 0 first
        Index ofMarker0 = 0;           //!< number of entries of marker 0
        Index listSize = -1;           //!< the length of the coordinate list they were resolved for (-1: never)
        bool perMarker = false;        //!< the list is marker 0's coordinates followed by marker 1's
        std::uint64_t generation = 0;  //!< CSystemData::GetParametersGeneration at the resolution
    };
    mutable MarkerDependencies markerDependencies; //!< kept by the assembly and MarkerODE2Dependencies
    //! both markers are point markers (not planar) with coordinates of their own that do not overlap
    bool HasPointMarkers() const
    {
        return pointMarkerAccess[0].ode2Index >= 0 && pointMarkerAccess[1].ode2Index >= 0 && !pointMarkerAccess[0].planar &&
               !pointMarkerAccess[1].planar;
    }

    CObject* GetClone() const override;
    //! "CObjectConnector:CObject()"
    void Print(std::ostream& os) const override;
    //! connectors deliver outputs only with their marker data
    void GetOutputVariable(OutputVariableType variableType, Vector& value) const override;

    virtual std::string GetClassName() const { return "CObjectConnector"; }
    //! the marker numbers (a reference to the connector's own list: asked at every evaluation, never copied)
    virtual const ArrayIndex& GetMarkerNumbers() const;
    //! Marker::Type flags the connector needs from both markers
    virtual Marker::Type RequestedMarkerType() const;
    //! same value as GetType() in the connector types
    virtual CObjectType GetConnectorType() const { return CObjectType::Connector; }
    virtual bool IsPenaltyConnector() const;
    //! true for a constraint whose offset is given by a Python function (offsetUserFunction, offsetUserFunction_t)
    virtual bool HasOffsetUserFunction() const { return false; }

    using CObject::ComputeODE2LHS;
    using CObject::ComputeAlgebraicEquations;
    using CObject::ComputeJacobianAE;
    //! local ODE2 left-hand side from the marker data (overwritten)
    virtual void ComputeODE2LHS(Vector& ode2Lhs, const MarkerDataStructure& markerData) const;
    //! local algebraic equations from the marker data (overwritten)
    virtual void ComputeAlgebraicEquations(Vector& algebraicEquations, const MarkerDataStructure& markerData,
                                           Real t, bool velocityLevel = false) const;
    //! not called by the system
    virtual void ComputeJacobianODE2_ODE2(Matrix& jacobian, Matrix& jacobian_ODE2_t, const MarkerDataStructure& markerData) const;
    //! not called by the system
    virtual void ComputeODE2LHSJacobian(Matrix& jacobian, Matrix& jacobian_ODE2_t, const MarkerDataStructure& markerData) const;
    //! not called by the system
    virtual void ComputeJacobianAE(Matrix& jacobian, Matrix& jacobian_t, Matrix& jacobian_AE) const;
    //! AE jacobians of a constraint (called by the system)
    virtual void ComputeJacobianAE(Matrix& jacobianODE2, Matrix& jacobianODE2_t, Matrix& jacobianODE1, Matrix& jacobianAE,
                                   const MarkerDataStructure& markerData, Real t) const;
    virtual void GetOutputVariableConnector(OutputVariableType variableType, const MarkerDataStructure& markerData, Vector& value) const;

    //! true for connectors that take part in the post-Newton step
    virtual bool HasDiscontinuousIteration() const { return false; }
    //! post-Newton step: returns the error of the discontinuous iteration; may change flags and
    //! the recommended step size; default: 0 and nothing changed
    virtual Real PostNewtonStep(const MarkerDataStructure& /*markerData*/, Index& /*flags*/, Real& /*recommendedStepSize*/) { return 0.; }
    //! true if the post-Newton step only brings the discrete state in the data node (contact open or closed,
    //! current element) in line with the configuration, with no history and no user function: the solvers
    //! then also run it on the initial configuration, before the first step
    virtual bool PostNewtonStepFollowsConfiguration() const { return false; }
    virtual void PostDiscontinuousIterationStep() {}
};

//! the local coordinates whose rows and columns an addition into a square local block may have made
//! nonzero: the entries of the block outside these rows and columns are known to be zero. Coordinates
//! 0 .. 63 are told one by one; a larger one, or MarkAll, makes the whole block count as filled.
class LocalBlockFill
{
    std::uint64_t mask = 0; //!< bit k: row and column k may hold nonzero entries
    bool all = false;       //!< every entry may be nonzero

public:
    static constexpr Index maxMarked = 64; //!< coordinates below this are told one by one

    void Clear()
    {
        mask = 0;
        all = false;
    }
    void Mark(Index k)
    {
        if (k >= 0 && k < maxMarked) { mask |= std::uint64_t(1) << k; }
        else { all = true; }
    }
    void MarkAll() { all = true; }
    bool All() const { return all; }
    bool IsMarked(Index k) const { return all || (k >= 0 && k < maxMarked && ((mask >> k) & 1u) != 0); }
    //! bit k set: coordinate k marked (meaningful unless All)
    std::uint64_t MarkedBits() const { return mask; }
};

// ---------------------------------------------------------------------------
//! base of connectors with algebraic equations (Lagrange multipliers)
class CObjectConstraint : public CObjectConnector
{
protected:
    Index globalAECoordinateIndex = -1; //!< first global AE index; set by the assembly

public:
    //! "CObjectConstraint:CObject()"
    void Print(std::ostream& os) const override;
    //! Connector + Constraint
    CObjectType GetConnectorType() const override { return CObjectType::Connector | CObjectType::Constraint; }

    //! equations formulated on velocity level
    virtual bool UsesVelocityLevel() const { return false; }
    virtual Index GetGlobalAECoordinateIndex() const { return globalAECoordinateIndex; }
    virtual void SetGlobalAECoordinateIndex(Index globalIndex) { globalAECoordinateIndex = globalIndex; }
    //! item globalAECoordinateIndex + i of the current AE coordinates (checked read)
    virtual Real GetCurrentAEcoordinate(Index i) const;
    //! the derivative of the constraint's reaction forces, d(C_q^T lambda)/dq for its multipliers
    //! (markerData.lagrangeMultipliers) at the state of markerData (with jacobians), added into
    //! local: n x n, n the constraint's ODE2 coordinates in the order of its AE jacobian, sized and
    //! set to zero by the caller. filled comes with the whole block marked (the caller then reads all
    //! of local); a closed form that knows which rows and columns it adds to clears filled first and
    //! marks them, and the caller reads only the marked part (and afterwards sets only that part back to zero:
    //! such a closed form writes no entry outside the marked rows and columns). Returns false (local and filled then
    //! undefined) if the constraint has no closed form for these markers: the system forms the
    //! derivative by differences instead. Asked only when both markers tell how their position
    //! jacobians depend on their coordinates (TellsPositionJacobianDependence in MarkerData.h).
    virtual bool AddReactionForcesJacobian(Matrix& /*local*/, LocalBlockFill& /*filled*/, const MarkerDataStructure& /*markerData*/,
                                           Real /*t*/) const
    {
        return false;
    }
    //! the position-level equations and the AE jacobian at markerData, in one call, of a constraint whose
    //! only AE jacobian block there is AE_ODE2 (GetAvailableJacobians announces AE_ODE2 with its function
    //! and no other block, and UsesVelocityLevel is false): equations and jacobianODE2 as
    //! ComputeAlgebraicEquations (velocityLevel false) and ComputeJacobianAE fill them, the same numbers,
    //! from the markers' positions and position jacobians (markerData may come without velocities).
    //! Returns false, with nothing written, where the constraint does not offer it for these markers or
    //! its present parameters: the caller then asks those functions one by one. Base: false
    virtual bool ComputeEquationsAndJacobianODE2(Vector& /*equations*/, Matrix& /*jacobianODE2*/, const MarkerDataStructure& /*markerData*/,
                                                 Real /*t*/) const
    {
        return false;
    }
    //! a constraint whose equations are, with its present parameters, components of the position difference
    //! of its markers, g_i = p1[c_i] - p0[c_i] at position level, with the AE jacobian rows [-P0 | P1] of those
    //! components (P the markers' position jacobians; ComputeEquationsAndJacobianODE2 gives them for point
    //! markers) and the derivative of its reaction forces that of the force f = sum_i lambda_i e_{c_i} acting
    //! at marker 1 and -f at marker 0 (its AddReactionForcesJacobian): the number of rows, their components
    //! c_i in components (in row order); 0 for every other constraint. The system then evaluates it for
    //! markers with direct access without the calls. Base: 0
    virtual Index PositionDifferenceComponents(Index /*components*/[3]) const { return 0; }
};
