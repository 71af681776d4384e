// The published colour-space and cone-response matrices of the white
// balance, digits as given by their sources.
#include <proc/effects/shared/ColorSpaceMatrices.h>

namespace Vornak::Proc::Internal {

// Linear sRGB to XYZ, seven decimals (IEC 61966-2-1 primaries, D65 white).
const Matrix RGB2XYZ(
    3, {0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522, 0.072175, 0.0193339, 0.119192, 0.9503041});

// Stored inverse of RGB2XYZ; not computed at run time, so that every build
// holds the same doubles.
const Matrix XYZ2RGB(3,
    {3.24045483602141, -1.53713885010258, -0.498531546868481, -0.969266389875654, 1.876010928842492, 0.0415560823466735,
        0.0556434196042136, -0.204025854267698, 1.057225162457931});

// XYZ to cone response, indexed by ScalingMethod, row-major.
constinit const MethodTable kXyzToLms = {{
    // CAT02, the CIECAM02 adaptation matrix (CIE 159:2004).
    {0.7328, 0.4296, -0.1624, -0.7036, 1.6975, 0.0061, 0.003, 0.0136, 0.9834},
    // von Kries: Hunt-Pointer-Estevez cone fundamentals normalised to D65.
    {0.40024, 0.7076, -0.08081, -0.2263, 1.16532, 0.0457, 0, 0, 0.91822},
    // Bradford (Lam 1985).
    {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296},
    // Sharp (Finlayson and Süsstrunk 2000).
    {1.2694, -0.0988, -0.1706, -0.8364, 1.8006, 0.0357, 0.0297, -0.0315, 1.0018},
    // CMCCAT2000 (Li et al. 2002). Row 3, column 2 is 0.239 where the
    // published matrix has 0.0239. Kept: looks saved by the editor were made
    // with this matrix and must render the same.
    {0.7982, 0.3389, -0.1371, -0.5918, 1.5512, 0.0406, 0.0008, 0.239, 0.9753},
}};

// Stored inverses of kXyzToLms, same order (for CMCCAT2000 the inverse of
// the matrix with 0.239).
constinit const MethodTable kLmsToXyz = {{
    {1.09612382083551, -0.278869000218287, 0.182745179382773, 0.454369041975359, 0.473533154307412, 0.0720978037172291,
        -0.00962760873842935, -0.00569803121611342, 1.01532563995454},
    {1.85993638745584, -1.12938161858009, 0.219897409596193, 0.361191436241768, 0.638812463285042,
        -0.00000637059683865185, 0, 0, 1.08906362309686},
    {0.986992905466712, -0.14705425642099, 0.159962651663731, 0.432305269723394, 0.518360271536777, 0.0492912282128556,
        -0.00852866457517732, 0.0400428216540849, 0.96848669578755},
    {0.815633309578485, 0.0471547788178513, 0.137216627081546, 0.379114399111021, 0.576942424774199, 0.0440008703572581,
        -0.0122601374750288, 0.0167430519559763, 0.995518759824248},
    {1.06230469341339, -0.256742783328534, 0.16001817950386, 0.407920159482692, 0.550235587703677, 0.0344368799387961,
        -0.100833345505069, -0.134626177826839, 1.01675543027891},
}};

} // namespace Vornak::Proc::Internal
