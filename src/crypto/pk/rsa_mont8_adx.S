// Montgomery multiplication of eight-limb (512-bit) numbers with MULX and
// the two independent carry chains of ADCX and ADOX: the RSA private
// operation with factors of 1024-bit keys spends nearly all its time here.
//
//   void ha_mont_mul8_adx(uint64_t r[8], const uint64_t a[8], const uint64_t b[8],
//                         const uint64_t m[8], uint64_t minv)
//
// r = a * b / 2^512 mod m, for a * b < m * 2^512, m odd, minv = -1/m mod 2^64;
// limbs little-endian. One row per limb of b: t += a * b[i] (low halves on
// the CF chain, high halves on the OF chain), then t += q * m with
// q = t[0] * minv, which clears t[0]; the ten accumulator registers rotate
// by one each row instead of shifting. r is written last, so it may alias a
// or b. The same instructions run whatever the values: the final
// subtraction of m is chosen by CMOV.
//
// Registers: rsi a, rcx m, rdx the MULX multiplier, r14/r15 scratch, the
// accumulators rax rbx rbp rdi r8-r13; minv, b and r live on the stack.

        .intel_syntax noprefix
        .text

.macro ROW bi, t0, t1, t2, t3, t4, t5, t6, t7, t8, t9
        mov     rdx, [rsp + 8]
        mov     rdx, [rdx + 8 * \bi]
        xor     r14d, r14d

        mulx    r15, r14, [rsi + 0]
        adcx    \t0, r14
        adox    \t1, r15
        mulx    r15, r14, [rsi + 8]
        adcx    \t1, r14
        adox    \t2, r15
        mulx    r15, r14, [rsi + 16]
        adcx    \t2, r14
        adox    \t3, r15
        mulx    r15, r14, [rsi + 24]
        adcx    \t3, r14
        adox    \t4, r15
        mulx    r15, r14, [rsi + 32]
        adcx    \t4, r14
        adox    \t5, r15
        mulx    r15, r14, [rsi + 40]
        adcx    \t5, r14
        adox    \t6, r15
        mulx    r15, r14, [rsi + 48]
        adcx    \t6, r14
        adox    \t7, r15
        mulx    r15, r14, [rsi + 56]
        adcx    \t7, r14
        adox    \t8, r15
        mov     r14d, 0
        adcx    \t8, r14
        adox    \t9, r14
        adcx    \t9, r14
        mov     rdx, \t0
        imul    rdx, [rsp]
        xor     r14d, r14d
        mulx    r15, r14, [rcx + 0]
        adcx    \t0, r14
        adox    \t1, r15
        mulx    r15, r14, [rcx + 8]
        adcx    \t1, r14
        adox    \t2, r15
        mulx    r15, r14, [rcx + 16]
        adcx    \t2, r14
        adox    \t3, r15
        mulx    r15, r14, [rcx + 24]
        adcx    \t3, r14
        adox    \t4, r15
        mulx    r15, r14, [rcx + 32]
        adcx    \t4, r14
        adox    \t5, r15
        mulx    r15, r14, [rcx + 40]
        adcx    \t5, r14
        adox    \t6, r15
        mulx    r15, r14, [rcx + 48]
        adcx    \t6, r14
        adox    \t7, r15
        mulx    r15, r14, [rcx + 56]
        adcx    \t7, r14
        adox    \t8, r15
        mov     r14d, 0
        adcx    \t8, r14
        adox    \t9, r14
        adcx    \t9, r14
.endm

        .globl  ha_mont_mul8_adx
        .type   ha_mont_mul8_adx, @function
        .p2align 4
ha_mont_mul8_adx:
        .cfi_startproc
        push    rbx
        .cfi_adjust_cfa_offset 8
        push    rbp
        .cfi_adjust_cfa_offset 8
        push    r12
        .cfi_adjust_cfa_offset 8
        push    r13
        .cfi_adjust_cfa_offset 8
        push    r14
        .cfi_adjust_cfa_offset 8
        push    r15
        .cfi_adjust_cfa_offset 8
        sub     rsp, 24
        .cfi_adjust_cfa_offset 24
        mov     [rsp], r8
        mov     [rsp + 8], rdx
        mov     [rsp + 16], rdi
        xor     eax, eax
        xor     ebx, ebx
        xor     ebp, ebp
        xor     edi, edi
        xor     r8d, r8d
        xor     r9d, r9d
        xor     r10d, r10d
        xor     r11d, r11d
        xor     r12d, r12d
        xor     r13d, r13d
        ROW     0, rax, rbx, rbp, rdi, r8, r9, r10, r11, r12, r13
        ROW     1, rbx, rbp, rdi, r8, r9, r10, r11, r12, r13, rax
        ROW     2, rbp, rdi, r8, r9, r10, r11, r12, r13, rax, rbx
        ROW     3, rdi, r8, r9, r10, r11, r12, r13, rax, rbx, rbp
        ROW     4, r8, r9, r10, r11, r12, r13, rax, rbx, rbp, rdi
        ROW     5, r9, r10, r11, r12, r13, rax, rbx, rbp, rdi, r8
        ROW     6, r10, r11, r12, r13, rax, rbx, rbp, rdi, r8, r9
        ROW     7, r11, r12, r13, rax, rbx, rbp, rdi, r8, r9, r10
        mov     rdx, [rsp + 16]
        mov     r14, r12
        sub     r14, [rcx + 0]
        mov     [rdx + 0], r14
        mov     r14, r13
        sbb     r14, [rcx + 8]
        mov     [rdx + 8], r14
        mov     r14, rax
        sbb     r14, [rcx + 16]
        mov     [rdx + 16], r14
        mov     r14, rbx
        sbb     r14, [rcx + 24]
        mov     [rdx + 24], r14
        mov     r14, rbp
        sbb     r14, [rcx + 32]
        mov     [rdx + 32], r14
        mov     r14, rdi
        sbb     r14, [rcx + 40]
        mov     [rdx + 40], r14
        mov     r14, r8
        sbb     r14, [rcx + 48]
        mov     [rdx + 48], r14
        mov     r14, r9
        sbb     r14, [rcx + 56]
        mov     [rdx + 56], r14
        sbb     r10, 0
        cmovnc  r12, [rdx + 0]
        mov     [rdx + 0], r12
        cmovnc  r13, [rdx + 8]
        mov     [rdx + 8], r13
        cmovnc  rax, [rdx + 16]
        mov     [rdx + 16], rax
        cmovnc  rbx, [rdx + 24]
        mov     [rdx + 24], rbx
        cmovnc  rbp, [rdx + 32]
        mov     [rdx + 32], rbp
        cmovnc  rdi, [rdx + 40]
        mov     [rdx + 40], rdi
        cmovnc  r8, [rdx + 48]
        mov     [rdx + 48], r8
        cmovnc  r9, [rdx + 56]
        mov     [rdx + 56], r9
        add     rsp, 24
        .cfi_adjust_cfa_offset -24
        pop     r15
        .cfi_adjust_cfa_offset -8
        pop     r14
        .cfi_adjust_cfa_offset -8
        pop     r13
        .cfi_adjust_cfa_offset -8
        pop     r12
        .cfi_adjust_cfa_offset -8
        pop     rbp
        .cfi_adjust_cfa_offset -8
        pop     rbx
        .cfi_adjust_cfa_offset -8
        ret
        .cfi_endproc
        .size   ha_mont_mul8_adx, . - ha_mont_mul8_adx

        .section .note.GNU-stack, "", @progbits
