// SPDX-License-Identifier: MIT
/* The interpreter proxy record that the Squeak VM hands to a plugin's setInterpreter.
 *
 * The slot order is the host's published interface (major version 1) and must not change: a plugin
 * that declares a slot out of place calls the wrong VM function. Slots 87-89 arrived with minor
 * version 2, 90-98 with 3, 99-100 with 4 and 101-104 with 5; a host of minor version 5 or later
 * fills them all. */
#ifndef SQ_VIRTUAL_MACHINE_H
#define SQ_VIRTUAL_MACHINE_H

#include <stdint.h>

/* Object references and integers are 32 bits on every build; pointers are native. */
typedef int32_t sqInt;
// Only slots 101 to 104 use this type. A value above 32 bits passed through sqInt would lose its
// high half: 4294967296 would arrive as 0.
typedef int64_t sqLong;

// A plugin can compare this for equality with what majorVersion() answers, since a different major
// version may mean a different slot order.
#define VM_PROXY_MAJOR 1
// This is a minimum, not an exact match. A host that answers 4 has filled nothing past slot 100,
// so calling slot 101 there would jump through whatever lies beyond its record.
#define VM_PROXY_MINOR 5

#ifdef __cplusplus
extern "C" {
#endif

// The record holds function pointers and no data, so two neighbours with the same signature can be
// swapped without a compile error. The checks at the end pin only some slots, so compare the
// number beside each line after an edit.
typedef struct VirtualMachine {
    // The two version slots come first so that a plugin can call them before it relies on any
    // later slot.
    sqInt (*minorVersion)(void);                                              /* 0 */
    sqInt (*majorVersion)(void);                                              /* 1 */
    sqInt (*pop)(sqInt nItems);                                               /* 2 */
    // nItems counts the receiver as well: a primitive with 2 arguments that answers a new object
    // passes 3. To answer the receiver itself, pop(2) is enough.
    sqInt (*popthenPush)(sqInt nItems, sqInt oop);                            /* 3 */
    sqInt (*push)(sqInt object);                                              /* 4 */
    sqInt (*pushBool)(sqInt trueOrFalse);                                     /* 5 */
    sqInt (*pushFloat)(double f);                                             /* 6 */
    sqInt (*pushInteger)(sqInt integerValue);                                 /* 7 */
    // Offsets count down from the top of the stack, so the last argument is at 0. With 3 arguments
    // the first is at 2 and the receiver at 3. A value of the wrong type marks the primitive as
    // failed, so test failed() before using the result.
    double (*stackFloatValue)(sqInt offset);                                  /* 8 */
    sqInt (*stackIntegerValue)(sqInt offset);                                 /* 9 */
    sqInt (*stackObjectValue)(sqInt offset);                                  /* 10 */
    // Unlike the three slots before it, this one answers the reference without checking its type.
    sqInt (*stackValue)(sqInt offset);                                        /* 11 */
    sqInt (*argumentCountOf)(sqInt methodPointer);                            /* 12 */
    void *(*arrayValueOf)(sqInt oop);                                         /* 13 */
    // This counts bytes, while slotSizeOf counts elements: a Bitmap of 10 words gives 40 here and
    // 10 there.
    sqInt (*byteSizeOf)(sqInt oop);                                           /* 14 */
    void *(*fetchArrayofObject)(sqInt fieldIndex, sqInt objectPointer);       /* 15 */
    sqInt (*fetchClassOf)(sqInt oop);                                         /* 16 */
    double (*fetchFloatofObject)(sqInt fieldIndex, sqInt objectPointer);      /* 17 */
    sqInt (*fetchIntegerofObject)(sqInt fieldIndex, sqInt objectPointer);     /* 18 */
    sqInt (*fetchPointerofObject)(sqInt fieldIndex, sqInt oop);               /* 19 */
    // The entry must stay although it is not for use, because removing it would move
    // firstFixedField and everything after it down by one slot.
    sqInt (*obsoleteDontUseThisFetchWordofObject)(sqInt fieldIndex, sqInt oop);/* 20 */
    void *(*firstFixedField)(sqInt oop);                                      /* 21 */
    // The result points straight into the object's body, past any named fields. A garbage
    // collection can move the object, so fetch the pointer again after any call that may allocate.
    void *(*firstIndexableField)(sqInt oop);                                  /* 22 */
    sqInt (*literalofMethod)(sqInt offset, sqInt methodPointer);              /* 23 */
    sqInt (*literalCountOf)(sqInt methodPointer);                             /* 24 */
    sqInt (*methodArgumentCount)(void);                                       /* 25 */
    sqInt (*methodPrimitiveIndex)(void);                                      /* 26 */
    sqInt (*primitiveIndexOf)(sqInt methodPointer);                           /* 27 */
    sqInt (*sizeOfSTArrayFromCPrimitive)(void *cPtr);                         /* 28 */
    sqInt (*slotSizeOf)(sqInt oop);                                           /* 29 */
    // The index starts at 1, as in Smalltalk, whereas fetchPointerofObject counts from 0.
    sqInt (*stObjectat)(sqInt array, sqInt fieldIndex);                       /* 30 */
    sqInt (*stObjectatput)(sqInt array, sqInt fieldIndex, sqInt value);       /* 31 */
    sqInt (*stSizeOf)(sqInt oop);                                             /* 32 */
    sqInt (*storeIntegerofObjectwithValue)(sqInt fieldIndex, sqInt oop, sqInt integer);/* 33 */
    // Store references through this slot and not through a raw pointer, so that the collector
    // learns of an old object that now refers to a young one.
    sqInt (*storePointerofObjectwithValue)(sqInt fieldIndex, sqInt oop, sqInt valuePointer);/* 34 */
    // This accepts subclasses of the named class, while isMemberOf wants that exact class. The
    // parameter is not const, so C++ callers must cast a string literal.
    sqInt (*isKindOf)(sqInt oop, char *aString);                              /* 35 */
    sqInt (*isMemberOf)(sqInt oop, char *aString);                            /* 36 */
    sqInt (*isBytes)(sqInt oop);                                              /* 37 */
    sqInt (*isFloatObject)(sqInt oop);                                        /* 38 */
    sqInt (*isIndexable)(sqInt oop);                                          /* 39 */
    sqInt (*isIntegerObject)(sqInt oop);                                      /* 40 */
    // The argument is a plain C integer, not a reference. It asks whether the value fits the 31
    // bits of a SmallInteger, -1073741824 to 1073741823.
    sqInt (*isIntegerValue)(sqInt intValue);                                  /* 41 */
    sqInt (*isPointers)(sqInt oop);                                           /* 42 */
    sqInt (*isWeak)(sqInt oop);                                               /* 43 */
    sqInt (*isWords)(sqInt oop);                                              /* 44 */
    sqInt (*isWordsOrBytes)(sqInt oop);                                       /* 45 */
    sqInt (*booleanValueOf)(sqInt obj);                                       /* 46 */
    sqInt (*checkedIntegerValueOf)(sqInt intOop);                             /* 47 */
    sqInt (*floatObjectOf)(double aFloat);                                    /* 48 */
    double (*floatValueOf)(sqInt oop);                                        /* 49 */
    // The value is tagged without a range check, 5 becoming 11, so test it with isIntegerValue
    // first or use signed32BitIntegerFor.
    sqInt (*integerObjectOf)(sqInt value);                                    /* 50 */
    sqInt (*integerValueOf)(sqInt oop);                                       /* 51 */
    // The bits are read as unsigned, so -1 gives 4294967295. A value too large for a SmallInteger
    // needs a new object, so this call can allocate.
    sqInt (*positive32BitIntegerFor)(sqInt integerValue);                     /* 52 */
    // Convert the result to uint32_t before comparing or shifting right: 0xFF000000 comes back as
    // a negative sqInt.
    sqInt (*positive32BitValueOf)(sqInt oop);                                 /* 53 */
    sqInt (*characterTable)(void);                                            /* 54 */
    sqInt (*displayObject)(void);                                             /* 55 */
    sqInt (*falseObject)(void);                                               /* 56 */
    sqInt (*nilObject)(void);                                                 /* 57 */
    sqInt (*trueObject)(void);                                                /* 58 */
    sqInt (*classArray)(void);                                                /* 59 */
    sqInt (*classBitmap)(void);                                               /* 60 */
    sqInt (*classByteArray)(void);                                            /* 61 */
    sqInt (*classCharacter)(void);                                            /* 62 */
    sqInt (*classFloat)(void);                                                /* 63 */
    sqInt (*classLargePositiveInteger)(void);                                 /* 64 */
    sqInt (*classPoint)(void);                                                /* 65 */
    sqInt (*classSemaphore)(void);                                            /* 66 */
    sqInt (*classSmallInteger)(void);                                         /* 67 */
    sqInt (*classString)(void);                                               /* 68 */
    sqInt (*clone)(sqInt oop);                                                /* 69 */
    // Allocation can start a collection that moves objects, which leaves references held in C
    // variables stale unless they were saved with pushRemappableOop.
    sqInt (*instantiateClassindexableSize)(sqInt classPointer, sqInt size);   /* 70 */
    sqInt (*makePointwithxValueyValue)(sqInt xValue, sqInt yValue);           /* 71 */
    sqInt (*popRemappableOop)(void);                                          /* 72 */
    // Push before the allocation and pop after it, in reverse order: after pushing a and then b,
    // the first pop gives b. The popped value is the updated reference.
    sqInt (*pushRemappableOop)(sqInt oop);                                    /* 73 */
    sqInt (*becomewith)(sqInt array1, sqInt array2);                          /* 74 */
    sqInt (*byteSwapped)(sqInt w);                                            /* 75 */
    sqInt (*failed)(void);                                                    /* 76 */
    sqInt (*fullDisplayUpdate)(void);                                         /* 77 */
    sqInt (*fullGC)(void);                                                    /* 78 */
    sqInt (*incrementalGC)(void);                                             /* 79 */
    // This only records the failure and returns, so the primitive must itself return. It should
    // leave its arguments on the stack, because the Smalltalk fallback code still needs them.
    sqInt (*primitiveFail)(void);                                             /* 80 */
    sqInt (*showDisplayBitsLeftTopRightBottom)(sqInt aForm, sqInt l, sqInt t, sqInt r, sqInt b);/* 81 */
    sqInt (*signalSemaphoreWithIndex)(sqInt semaIndex);                       /* 82 */
    // Passing 0 records a failure, but passing 1 does not clear an earlier one, so several checks
    // can be made in a row before one test of failed().
    sqInt (*success)(sqInt aBoolean);                                         /* 83 */
    sqInt (*superclassOf)(sqInt classPointer);                                /* 84 */
    void *(*compilerHookVector)(void);                                        /* 85 */
    sqInt (*setCompilerInitialized)(sqInt initFlag);                          /* 86 */
    // Call this before copyBits or copyBitsFromtoat, which work on the BitBlt state it loads.
    sqInt (*loadBitBltFrom)(sqInt bbOop);                                     /* 87 */
    sqInt (*copyBits)(void);                                                  /* 88 */
    sqInt (*copyBitsFromtoat)(sqInt leftX, sqInt rightX, sqInt yValue);       /* 89 */
    sqInt (*classLargeNegativeInteger)(void);                                 /* 90 */
    sqInt (*signed32BitIntegerFor)(sqInt integerValue);                       /* 91 */
    sqInt (*signed32BitValueOf)(sqInt oop);                                   /* 92 */
    sqInt (*includesBehaviorThatOf)(sqInt aClass, sqInt aSuperClass);         /* 93 */
    sqInt (*primitiveMethod)(void);                                           /* 94 */
    sqInt (*classExternalAddress)(void);                                      /* 95 */
    void *(*ioLoadModuleOfLength)(sqInt modIndex, sqInt modLength);           /* 96 */
    void *(*ioLoadSymbolOfLengthFromModule)(sqInt fnIndex, sqInt fnLength, void *handle); /* 97 */
    sqInt (*isInMemory)(sqInt address);                                       /* 98 */
    // The answer is an untyped pointer that the caller must cast to the function's exact
    // signature; nothing checks the match.
    void *(*ioLoadFunctionFrom)(char *fnName, char *modName);                 /* 99 */
    sqInt (*ioMicroMSecs)(void);                                              /* 100 */
    sqInt (*positive64BitIntegerFor)(sqLong integerValue);                    /* 101 */
    sqLong (*positive64BitValueOf)(sqInt oop);                                /* 102 */
    sqInt (*signed64BitIntegerFor)(sqLong integerValue);                      /* 103 */
    sqLong (*signed64BitValueOf)(sqInt oop);                                  /* 104 */
} VirtualMachine;

#ifdef __cplusplus
}

#include <cstddef>

/* The layout guard: each slot is one native pointer, in the order above. */
static_assert(offsetof(VirtualMachine, minorVersion) == 0, "slot 0");
// The offset is written in pointers so that it holds on every build: slot 3 is at byte 12 with
// 32-bit pointers and at byte 24 with 64-bit ones.
static_assert(offsetof(VirtualMachine, popthenPush) == 3 * sizeof(void *), "slot 3");
// A slot inserted or lost anywhere between 4 and 18 shifts this one and stops the build. The later
// checks do the same for their own stretches.
static_assert(offsetof(VirtualMachine, fetchPointerofObject) == 19 * sizeof(void *), "slot 19");
static_assert(offsetof(VirtualMachine, slotSizeOf) == 29 * sizeof(void *), "slot 29");
static_assert(offsetof(VirtualMachine, isWords) == 44 * sizeof(void *), "slot 44");
static_assert(offsetof(VirtualMachine, failed) == 76 * sizeof(void *), "slot 76");
static_assert(offsetof(VirtualMachine, primitiveFail) == 80 * sizeof(void *), "slot 80");
// The last index is 104, hence 105 pointers. This also catches a slot added or dropped after 80,
// where no offset is checked.
static_assert(sizeof(VirtualMachine) == 105 * sizeof(void *), "105 slots");
#endif

#endif /* SQ_VIRTUAL_MACHINE_H */
