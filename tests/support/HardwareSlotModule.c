/* A PKCS#11 module that passes every call on to another module, named by the environment
 * variable VELLORAN_HWSLOT_TARGET (a library path), and only adds CKF_HW_SLOT and
 * CKF_REMOVABLE_DEVICE to the slot flags, as real USB tokens and card readers report them.
 * NSS treats such slots differently (it caches their objects and shows none before login),
 * which a software token such as SoftHSM alone never shows. */
#include <dlfcn.h>
#include <pkcs11.h>
#include <stdlib.h>

static CK_FUNCTION_LIST g_functions;
static CK_FUNCTION_LIST_PTR g_target;
static CK_C_GetSlotInfo g_targetGetSlotInfo;

static CK_RV FlaggedGetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    CK_RV rv = g_targetGetSlotInfo(slot, info);
    if (rv == CKR_OK && info != NULL) {
        info->flags |= CKF_HW_SLOT | CKF_REMOVABLE_DEVICE;
    }
    return rv;
}

static CK_RV LoadTarget(void) {
    if (g_target != NULL) {
        return CKR_OK;
    }
    const char* path = getenv("VELLORAN_HWSLOT_TARGET");
    if (path == NULL || *path == '\0') {
        return CKR_GENERAL_ERROR;
    }
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        return CKR_GENERAL_ERROR;
    }
    CK_C_GetFunctionList getFunctionList =
        (CK_C_GetFunctionList)dlsym(library, "C_GetFunctionList");
    CK_FUNCTION_LIST_PTR target = NULL;
    if (getFunctionList == NULL || getFunctionList(&target) != CKR_OK || target == NULL) {
        return CKR_GENERAL_ERROR;
    }
    g_functions = *target;
    g_targetGetSlotInfo = target->C_GetSlotInfo;
    g_functions.C_GetSlotInfo = FlaggedGetSlotInfo;
    g_target = target;
    return CKR_OK;
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (list == NULL) {
        return CKR_ARGUMENTS_BAD;
    }
    CK_RV rv = LoadTarget();
    if (rv != CKR_OK) {
        return rv;
    }
    *list = &g_functions;
    return CKR_OK;
}
