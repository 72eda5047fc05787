// Explicit Runge-Kutta time integration given by Butcher tableaux: explicit
// Euler, the explicit midpoint rule, RK33, RK44, a seven-stage sixth-order
// method (RK67), and the embedded pairs ODE23 (Bogacki-Shampine 3(2)) and
// DOPRI5 (Dormand-Prince 5(4)) with automatic step size. The base step loop
// runs as for every solver; the Newton method of a step is replaced by one
// explicit step. ODE2 coordinates are integrated as the first-order system of
// coordinates and velocities, ODE1 coordinates directly. Constraints are not
// integrated: coordinate constraints to ground are eliminated (the coordinate
// is held at zero), any other constraint refuses the run. Rotation-vector
// nodes can be advanced on the rotation group (Munthe-Kaas type update).
#pragma once

#include "solvers/CSolverBase.h"

#include <array>
#include <cstdint>

class CSolverExplicitTimeInt : public CSolverBase
{
public:
    static constexpr Index maxStages = 7;

    DynamicSolverType dynamicSolverType = static_cast<DynamicSolverType>(0);
    bool eliminateConstraints = false;
    ArrayIndex constrainedODE2Coordinates;  //!< ODE2 coordinates held at zero by eliminated constraints
    bool hasConstantMassMatrix = false;     //!< the mass matrix is factorized once per initialization
    bool minStepSizeWarned = false;         //!< the minimum-step-size warning was given in this run
    Index numberOfStages = 0;
    std::array<ResizableVector, maxStages> stageODE2;   //!< per stage: slope of the coordinates
    std::array<ResizableVector, maxStages> stageODE2_t; //!< per stage: slope of the velocities
    std::array<ResizableVector, maxStages> stageODE1;   //!< per stage: slope of the ODE1 coordinates
    ResizableVector embeddedODE2, embeddedODE2_t, embeddedODE1; //!< solution of the embedded method
    ResizableVector startODE2, startODE2_t, startODE1;          //!< values at the start of the step
    ResizableMatrix butcherA;
    ResizableVector butcherC;
    ResizableVector butcherB;
    ResizableVector butcherBEmbedded;
    Index methodOrder = 0;              //!< order used by the step-size control
    bool hasEmbeddedMethod = false;
    bool useLieGroupIntegration = false;
    ArrayIndex lieGroupNodes;           //!< node numbers integrated on the rotation group, ascending
    ArrayIndex nonLieODE2Coordinates;   //!< ODE2 coordinates integrated additively in Lie-group mode

    CSolverExplicitTimeInt() = default;

    bool IsStaticSolver() const override { return false; }
    bool ReduceStepSize(CSystem& computationalSystem, const SimulationSettings& simulationSettings,
                        Index severity, Real suggestedStepSize) override;
    void IncreaseStepSize(CSystem& computationalSystem, const SimulationSettings& simulationSettings,
                          Real suggestedStepSize) override;
    std::string GetSolverName() const override;

    //! the base chain; false also when the tableau, the constraints or a constant mass matrix refuse the run
    bool InitializeSolver(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! tableau and flags from timeIntegration.explicitIntegration
    void PreInitializeSolverSpecific(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! also refuses a type that is not an explicit method and a constraint that cannot be eliminated
    bool RunIsPossible(const CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! refuses a singular constant mass matrix before the run changes anything
    bool RunPassesComputedChecks(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! false without a usable tableau
    bool InitializeSolverPreChecks(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! Lie-group lists, constraint check, constant mass matrix, stage vectors
    void PostInitializeSolverSpecific(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! sizes and work storage of the explicit step (no jacobian)
    void InitializeSolverData(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    void UpdateCurrentTime(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! the base iteration over one step with a step size that holds while the step is repeated
    //! (every repetition integrates over the interval the time was advanced by); the size the
    //! error control proposes becomes it.currentStepSize when the iteration ends
    bool DiscontinuousIteration(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! one explicit step over it.currentStepSize; false if the mass-matrix solve failed or the error
    //! control rejected the step
    bool Newton(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;

    //! fills the tableau members for type; returns the number of stages (0 for a type that is not explicit)
    Index SetButcherTableau(DynamicSolverType type, ResizableMatrix& A, ResizableVector& b, ResizableVector& c,
                            ResizableVector& bEmbedded);
    //! M acceleration = f; false if the mass matrix cannot be factorized
    bool ComputeODE2Accelerations(CSystem& computationalSystem, const SimulationSettings& simulationSettings,
                                  ResizableVector& rhs, ResizableVector& acceleration, GeneralMatrix& massMatrix);

    // ---- constraint elimination and Lie-group update
    //! with eliminateConstraints the coordinates of the coordinate constraints to ground (EliminatedConstraints;
    //! a refusal sets initializationRefused), else the warning that the constraints are ignored
    void CheckConstraintsForElimination(CSystem& computationalSystem);
    //! collects the coordinates of the coordinate constraints to ground into constrained; false after
    //! reporting every constraint that cannot be eliminated
    bool EliminatedConstraints(const CSystem& computationalSystem, ArrayIndex& constrained);
    void BuildLieGroupLists(CSystem& computationalSystem);
    //! stage coordinates (stage i > 0, counted from 0) of every ODE2 coordinate, q holding the start values
    void UpdateODE2StageCoordinatesLieGroup(CSystem& computationalSystem, ResizableVector& q, Real h, Index stage);
    //! stage slopes Kq of the coordinates from the stage velocities v
    void LieGroupComputeKstage(CSystem& computationalSystem, const ResizableVector& v, ResizableVector& Kq, Real h, Index stage);
    //! solution x (holding the start values) with the weights w
    void LieGroupODE2StepEvaluation(CSystem& computationalSystem, ResizableVector& x, Real h, const ResizableVector& w);

    //! rotation vector of R(rotation1) R(rotation2)
    static Vector3D ComposeRotationVectors(const Vector3D& rotation1, const Vector3D& rotation2);
    //! inverse of the tangent operator of a rotation vector
    static Matrix3D RotationVectorTangentOperatorInverse(const Vector3D& rotation);

protected:
    //! every body with ODE2 coordinates says its mass matrix is constant
    static bool AllMassMatricesAreConstant(const CSystem& computationalSystem);
    //! the mass matrix into data.systemMassMatrix (sized), its diagonal or factorization; -1, or the causing row
    Index FactorizeConstantMassMatrix(CSystem& computationalSystem);
    //! the report and failure reason of a singular constant mass matrix (causing row)
    void RefuseSingularMassMatrix(Index row);

    bool initializationRefused = false; //!< a constraint or the constant mass matrix refused the run
    GeneralMatrixTOBdense massMatrixFactorization; //!< the factorization of a dense mass matrix (the matrix itself stays M)
    ResizableVector massDiagonal;       //!< constant diagonal mass matrix: its diagonal (else empty)
    std::uint64_t keptMassMatrixGeneration = 0; //!< CSystemData::GetCachedTermsGeneration when it was factorized

    //! x = start + sum_j h weights_j slopes_j (in place, for all coordinates)
    void CombineStages(ResizableVector& x, const ResizableVector& start, const std::array<ResizableVector, maxStages>& slopes,
                       const Real* weights, Index numberOfWeights, Real h);
    //! rotation block of one Lie-group node: first rotation coordinate and the check of its size
    Index LieGroupRotationStart(CSystem& computationalSystem, Index node, const char* caller) const;
    //! one embedded or final update of q, v, y from the start values with the weights
    void StepEvaluation(CSystem& computationalSystem, ResizableVector& q, ResizableVector& v, ResizableVector& y,
                        const ResizableVector& weights, Real h);
    static bool StateIsFinite(const ResizableVector& q, const ResizableVector& v, const ResizableVector& y);
    //! the matrix that holds the factorization of massMatrix (with copy: copied there first)
    GeneralMatrix& MassMatrixFactorization(GeneralMatrix& massMatrix, bool copy);
    //! true and diagonal filled if the assembled mass matrix is diagonal with finite, non-zero
    //! entries; otherwise false and diagonal empty
    bool DiagonalOfMassMatrix(const GeneralMatrix& massMatrix, ResizableVector& diagonal) const;
    //! system error of a mass matrix that cannot be factorized, with the causing row when it is one
    void ReportSingularMassMatrix(const std::string& text, Index row);
    //! weighted RMS of solution - embedded of the step of size h from t0: the size of the next try
    //! or step into proposedStepSize (also into it.currentStepSize outside a step's iteration);
    //! true if the step is rejected
    bool ErrorControl(CSystem& computationalSystem, const SimulationSettings& simulationSettings, Real t0, Real h);

    Real proposedStepSize = 0.;      //!< the step size the error control proposes for the next try or step
    bool iteratingStep = false;      //!< DiscontinuousIteration runs: the step size holds until it ends
};
