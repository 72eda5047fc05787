// Scratch record of the system evaluations. A solver owns one and hands it to
// every evaluation of CSystem (mass matrix, right-hand sides, algebraic
// equations, jacobians). Every member keeps its storage between uses, so an
// evaluation allocates only while an object needs more room than any object
// before it; once the record has grown to the largest object, the evaluation
// loops allocate nothing.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/Matrix.h"
#include "foundation/ResizableArray.h"
#include "foundation/Vector.h"
#include "system/ConstantLoads.h"
#include "system/ConstraintEvaluations.h"
#include "system/LinearODE2Terms.h"
#include "system/LoadDerivatives.h"
#include "system/MarkerData.h"

class TemporaryComputationData
{
public:
    ResizableMatrix localMass;             //!< mass matrix of one body
    ResizableVector localODE2LHS;          //!< ODE2 left-hand side of one object
    ResizableVector localODE1RHS;          //!< ODE1 right-hand side of one object
    ResizableVector localAE;               //!< algebraic equations of one object
    ResizableMatrix localJacobianODE1;     //!< object-wise difference jacobian w.r.t. coordinates (ODE1; also ODE2 positions)
    ResizableMatrix localJacobianODE2_t;   //!< object-wise difference jacobian w.r.t. ODE2 velocities
    ResizableVector loadCoordinateVector;  //!< one load projected onto the coordinates of its marker

    ResizableMatrix localJacobianAE_ODE1;  //!< d(AE)/d(ODE1 coordinates) of one object
    ResizableMatrix localJacobianAE_ODE2;  //!< d(AE)/d(ODE2 coordinates) of one object
    ResizableMatrix localJacobianAE_ODE2_t;//!< d(AE)/d(ODE2 velocities) of one object
    ResizableMatrix localJacobianAE_AE;    //!< d(AE)/d(AE coordinates) of one object

    ResizableVector numericalAEF0;         //!< difference jacobians: unperturbed function values
    ResizableVector reactionForcesF0;      //!< reaction forces C_q^T lambda of one object, unperturbed
    ResizableVector reactionForcesF1;      //!< reaction forces of one object, one coordinate perturbed
    ResizableMatrix localJacobianReactionForces; //!< d(C_q^T lambda)/dq of one object, at the coordinates its markers depend on
    ArrayIndex dependentLTG;               //!< global indices of the coordinates a connector's markers depend on
    ResizableVector numericalAEF1;         //!< difference jacobians: perturbed function values
    ResizableVector loadF0;                //!< generalized force of one load, unperturbed
    ResizableVector loadF1;                //!< generalized force of one load, one coordinate perturbed
    ResizableMatrix localJacobianLoad;     //!< d(J^T f)/dq of one load, at the coordinates its marker depends on
    ResizableMatrix localJacobianLoadTransposed; //!< of a symmetric d(J^T f)/dq, the rows that are transposed columns
    MarkerData loadMarkerData;             //!< marker data of the load whose derivative is formed

    MarkerDataStructure markerDataStructure; //!< marker data of the connector being evaluated

    LinearODE2Terms linearODE2Terms;       //!< linear objects collected by a solver for its run
    ConstraintEvaluations constraintEvaluations; //!< the constraints at the state of the last residual
    ConstantLoads constantLoads;           //!< projections of the loads that stay the same during a run
    LoadDerivatives loadDerivatives;       //!< the loads whose generalized forces change with the coordinates
};
