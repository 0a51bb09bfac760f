/* The two ways between the compiled code and interrupt handlers.

   dos_int86(number, regs): INT n for any n, as a thunk: the flags pushed and
   IF cleared as INT does, then a far call through the vector in the table at
   0000:0000; the handler's IRET comes back here. AX..DI, DS and ES go in and
   come out through pc::Regs, ZF and CF come out.

   dos_entry_stub_N: where a hooked vector points. It saves every register,
   loads DS and ES with the program's segment, moves to a stack of its own if
   the interrupt came while SS was someone else's (DOS, the BIOS), calls the
   C++ handler in slot N of dos_entry_handlers, puts everything back and IRETs.
   The compiled code expects DS = ES = SS, the direction flag clear and ESP's
   upper half 0; the stub gives it all three. */

        .code16
        .text

        .globl  dos_int86
dos_int86:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi

        movzbl  8(%ebp), %ebx                   /* the vector's far address */
        shlw    $2, %bx
        xorw    %ax, %ax
        movw    %ax, %fs
        movl    %fs:(%bx), %eax
        movl    %eax, %cs:int86_target

        movl    12(%ebp), %esi                  /* pc::Regs*, kept on the stack */
        pushl   %esi
        movw    0(%esi), %ax
        movw    2(%esi), %bx
        movw    4(%esi), %cx
        movw    6(%esi), %dx
        movw    10(%esi), %di
        movw    14(%esi), %es
        pushw   12(%esi)
        movw    8(%esi), %si
        popw    %ds

        pushfw
        cli
        lcallw  *%cs:int86_target

        pushfw
        pushw   %ds
        pushw   %si
        movw    %cs, %si
        movw    %si, %ds
        movzwl  %sp, %esi
        movl    6(%esi), %esi                   /* above SI, DS and the flags */
        movw    %ax, 0(%esi)
        movw    %bx, 2(%esi)
        movw    %cx, 4(%esi)
        movw    %dx, 6(%esi)
        popw    8(%esi)
        popw    12(%esi)
        movw    %di, 10(%esi)
        movw    %es, 14(%esi)
        popw    %ax
        movb    %al, %dl
        shrb    $6, %dl                         /* ZF is bit 6 */
        andb    $1, %dl
        movb    %dl, 16(%esi)
        andb    $1, %al                         /* CF is bit 0 */
        movb    %al, 17(%esi)
        addl    $4, %esp

        movw    %cs, %ax
        movw    %ax, %es
        cld
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

        .macro  ENTRY_STUB index
        .globl  dos_entry_stub_\index
dos_entry_stub_\index:
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushal
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        movw    %ss, %bx
        movl    %esp, %ebp
        cmpw    %ax, %bx
        je      1f
        movw    %ax, %ss                        /* the next instruction runs before any interrupt */
        movl    $dos_interrupt_stack_top, %esp
        jmp     2f
1:      movzwl  %sp, %esp
2:      pushw   %bx
        pushl   %ebp
        calll   *%cs:dos_entry_handlers + 4 * \index
        popl    %ebp
        popw    %bx
        movw    %bx, %ss
        movl    %ebp, %esp
        popal
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        iretw
        .endm

        ENTRY_STUB 0
        ENTRY_STUB 1
        ENTRY_STUB 2
        ENTRY_STUB 3
        ENTRY_STUB 4
        ENTRY_STUB 5
        ENTRY_STUB 6
        ENTRY_STUB 7

        .section .rodata
        .globl  dos_entry_stubs
dos_entry_stubs:
        .word   dos_entry_stub_0, dos_entry_stub_1, dos_entry_stub_2, dos_entry_stub_3
        .word   dos_entry_stub_4, dos_entry_stub_5, dos_entry_stub_6, dos_entry_stub_7

        .data
        .globl  dos_entry_handlers
        .p2align 2
dos_entry_handlers:
        .long   0, 0, 0, 0, 0, 0, 0, 0

        .bss
        .p2align 2
int86_target:
        .space  4
        .p2align 4
dos_interrupt_stack:
        .space  1024
dos_interrupt_stack_top:

        .section .note.GNU-stack, "", @progbits
